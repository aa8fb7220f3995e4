#pragma once
// The strip over the main window's content, and the card atop the tray panel's list, while Tallimo
// holds changes it has not stored: a write waits on a folder that does not answer (a share that went
// away, a disk that hangs), a write has long waited for the keyring or another program's lock (only
// what needs it waits), or the disk refused changes that are kept and stored again (a full disk, a
// file that cannot be written, another program holding it). It says which, and hides again once
// everything is stored. It never takes the focus from what the user is doing, and the strip lies
// over the content rather than moving it: nothing under the pointer shifts when it comes or goes.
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

    /// Lies over the top edge of its parent, as wide as it, and follows its width.
    void coverTopOfParent();
    /// The folder a write waits on (empty: none).
    void showFor(const QString& folder);
    /// Why changes the disk refused are not stored yet (empty: nothing is owed).
    void showOwed(const QString& text);
    /// What a write has waited on for long (the keyring, another program's lock), as said by
    /// describeWait (empty: nothing).
    void showWaiting(const QString& text);
    /// What the notice says of `folder`.
    static QString describe(const QString& folder);
    /// What the notice says of a wait on the keyring (`file` empty) or on another program's lock on
    /// `file`, held by `holder` (empty: not known).
    static QString describeWait(bool keyring, const QString& file, const QString& holder);
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void place();

    const ViewEnvironment& environment_;
    Shape shape_;
    QLabel* text_ = nullptr;
    QString folder_;
    QString owed_;
    QString waiting_;
    bool covering_ = false;
};

}  // namespace tallimo
