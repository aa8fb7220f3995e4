#pragma once
// The strip over the main window's content while a write waits on a folder that does not answer
// (a share that went away, a disk that hangs): it names the folder and says that the changes are
// kept. It hides again once the write has gone through.
#include <QString>
#include <QWidget>

class QLabel;

namespace tallimo {

struct ViewEnvironment;

class DataFolderNotice final : public QWidget {
    Q_OBJECT
public:
    explicit DataFolderNotice(const ViewEnvironment& environment, QWidget* parent = nullptr);

    /// Shows the notice for `folder`, or hides it when empty.
    void showFor(const QString& folder);
    /// What the notice says of `folder`.
    static QString describe(const QString& folder);
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& environment_;
    QLabel* text_ = nullptr;
};

}  // namespace tallimo
