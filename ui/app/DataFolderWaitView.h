#pragma once
// The small window a start shows while its data folder does not answer (a share that went away, a
// disk that hangs): it names the folder, says that Tallimo goes on once the folder answers, and
// offers Quit. It follows the desktop's look; the app's own choice of look is in the very files it
// waits for.
#include <QWidget>

#include <memory>

namespace tallimo {

class ViewEnvironmentHost;

class DataFolderWaitView final : public QWidget {
    Q_OBJECT
public:
    explicit DataFolderWaitView(const QString& folder, QWidget* parent = nullptr);
    ~DataFolderWaitView() override;

    /// What the window says of `folder`.
    static QString describe(const QString& folder);

Q_SIGNALS:
    /// The user chose Quit.
    void quitRequested();

private:
    std::unique_ptr<ViewEnvironmentHost> views_;
};

}  // namespace tallimo
