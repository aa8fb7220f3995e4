#pragma once
// Follows the app's reload requests: files written into <container>/widget-reload/ (named after a
// widget kind, or "all") and notices in <container>/notify/ (a changed credential reloads every
// widget). inotify on the GUI thread's event loop: nothing polls. Setting the watch up touches the
// container's disk (the folders are made and their mode set), so it is done apart, off the GUI
// thread (open), and handed to the watcher.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tallimo {

class WidgetReloadWatcher : public QObject {
    Q_OBJECT
public:
    /// The inotify watches on the two folders below a container; fd < 0 when none could be made.
    struct Watch {
        int fd = -1;
        int reloadWatch = -1;
        int notifyWatch = -1;
    };
    /// Makes the two folders (0700) when missing and watches them. Waits on the container's disk:
    /// called on a worker. The watch's descriptor belongs to the caller (close() or a watcher).
    static Watch open(const std::filesystem::path& container);
    /// Closes a watch no watcher took.
    static void close(Watch& watch);
    /// The requests written into the two folders at or after `since` (nanoseconds of the wall
    /// clock), which a watch opened after them missed: a kind, or empty for every widget. Reads the
    /// container's disk: called on a worker.
    static std::vector<QString> requestsSince(const std::filesystem::path& container, std::int64_t since);

    /// Follows `watch`, taking its descriptor.
    explicit WidgetReloadWatcher(Watch watch, QObject* parent = nullptr);
    ~WidgetReloadWatcher() override;

Q_SIGNALS:
    /// A kind's widgets (or, for an empty kind, every widget) should ask for a new timeline.
    void reloadRequested(const QString& kind);

private:
    void readEvents();

    Watch watch_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tallimo
