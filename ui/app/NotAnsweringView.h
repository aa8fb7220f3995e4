#pragma once
// The small window a start shows when something it needs does not answer: its data folder (a share
// that went away, a disk that hangs), named until it answers, the running instance it handed
// its request to, or the instance that quit and is still saving. It says what it waits for and offers Quit, which Enter
// and Escape choose too (it is the window's one way out). On its own it follows the desktop's look; the app's own
// choice of look is in the very files a start may be waiting for.
#include <QWidget>

#include <memory>

class QPushButton;

namespace tallimo {

struct ViewEnvironment;
class ViewEnvironmentHost;

class NotAnsweringView final : public QWidget {
    Q_OBJECT
public:
    /// While the preference files in `folder` do not open.
    static std::unique_ptr<NotAnsweringView> forDataFolder(const QString& folder);
    /// When the running instance took this start's request but did not answer.
    static std::unique_ptr<NotAnsweringView> forRunningInstance();
    /// While the instance that quit still stores what it owes: this start opens once it has ended.
    static std::unique_ptr<NotAnsweringView> forQuittingInstance();
    /// The same three, drawn in `environment`'s look (which must outlive the view) instead of the
    /// desktop's.
    static std::unique_ptr<NotAnsweringView> forDataFolder(const ViewEnvironment& environment, const QString& folder);
    static std::unique_ptr<NotAnsweringView> forRunningInstance(const ViewEnvironment& environment);
    static std::unique_ptr<NotAnsweringView> forQuittingInstance(const ViewEnvironment& environment);

    ~NotAnsweringView() override;

    QString title() const;
    QString text() const;

Q_SIGNALS:
    /// The user chose Quit.
    void quitRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Words;
    static Words dataFolderWords(const QString& folder);
    static Words runningInstanceWords();
    static Words quittingInstanceWords();
    static std::unique_ptr<ViewEnvironmentHost> desktopLook();
    // A view of `words` in the desktop's own look.
    static std::unique_ptr<NotAnsweringView> inDesktopLook(const Words& words);

    NotAnsweringView(std::unique_ptr<ViewEnvironmentHost> ownLook, const ViewEnvironment& environment,
                     const Words& words);

    std::unique_ptr<ViewEnvironmentHost> ownLook_;
    QPushButton* quit_ = nullptr;
};

}  // namespace tallimo
