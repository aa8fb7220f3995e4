#pragma once
// Follows the app's reload requests: files written into <container>/widget-reload/ (named after a
// widget kind, or "all") and notices in <container>/notify/ (a changed credential reloads every
// widget). inotify on the GUI thread's event loop: nothing polls.
#include <filesystem>

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tallimo {

class WidgetReloadWatcher : public QObject {
    Q_OBJECT
public:
    /// Watches the two folders below `container`, creating them (0700) when missing.
    explicit WidgetReloadWatcher(const std::filesystem::path& container, QObject* parent = nullptr);
    ~WidgetReloadWatcher() override;

Q_SIGNALS:
    /// A kind's widgets (or, for an empty kind, every widget) should ask for a new timeline.
    void reloadRequested(const QString& kind);

private:
    void readEvents();

    int fd_ = -1;
    int reloadWatch_ = -1;
    int notifyWatch_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tallimo
