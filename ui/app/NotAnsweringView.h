#pragma once
// The small window a start shows when something it needs does not answer: its data folder (a share
// that went away, a disk that hangs), named until it answers, or the running instance it handed
// its request to. It says what it waits for and offers Quit. It follows the desktop's look; the
// app's own choice of look is in the very files a start may be waiting for.
#include <QWidget>

#include <memory>

namespace tallimo {

class ViewEnvironmentHost;

class NotAnsweringView final : public QWidget {
    Q_OBJECT
public:
    /// While the preference files in `folder` do not open.
    static std::unique_ptr<NotAnsweringView> forDataFolder(const QString& folder);
    /// When the running instance took this start's request but did not answer.
    static std::unique_ptr<NotAnsweringView> forRunningInstance();

    NotAnsweringView(const QString& title, const QString& text, QWidget* parent = nullptr);
    ~NotAnsweringView() override;

Q_SIGNALS:
    /// The user chose Quit.
    void quitRequested();

private:
    std::unique_ptr<ViewEnvironmentHost> views_;
};

}  // namespace tallimo
