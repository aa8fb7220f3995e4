#pragma once
// The strip over the main window's content, and the card atop the tray panel's list, while a write
// waits on a folder that does not answer (a share that went away, a disk that hangs): it names the
// folder and says that the changes are kept. It hides again once the write has gone through. It
// never takes the focus from what the user is doing.
#include <QString>
#include <QWidget>

class QLabel;

namespace tallimo {

struct ViewEnvironment;

class DataFolderNotice final : public QWidget {
    Q_OBJECT
public:
    /// Edge to edge over a window's content, or a rounded card among the panel's cards.
    enum class Shape { strip, card };

    explicit DataFolderNotice(const ViewEnvironment& environment, QWidget* parent = nullptr,
                              Shape shape = Shape::strip);

    /// Shows the notice for `folder`, or hides it when empty.
    void showFor(const QString& folder);
    /// What the notice says of `folder`.
    static QString describe(const QString& folder);
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& environment_;
    Shape shape_;
    QLabel* text_ = nullptr;
};

}  // namespace tallimo
