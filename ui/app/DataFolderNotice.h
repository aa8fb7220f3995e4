#pragma once
// The bar along the bottom of the main window, and the card atop the tray panel's list, while Tallimo
// holds changes it has not stored: a write waits on a folder that does not answer (a share that went
// away, a disk that hangs), a write has long waited for the keyring or another program's lock (only
// what needs it waits), or the disk refused changes that are kept and stored again (a full disk, a
// file that cannot be written, another program holding it). It says which, and hides again once
// everything is stored. It never takes the focus from what the user is doing. The bar takes a room
// of its own below the window's page, which gives it up from its bottom edge: it covers none of the
// page's controls (the toolbar, the sidebar), and what stands at the top of the page stays where it
// was when the bar comes or goes.
#include <QString>
#include <QWidget>

class QLabel;

namespace tallimo {

struct ViewEnvironment;

class DataFolderNotice final : public QWidget {
    Q_OBJECT
public:
    /// Edge to edge below a window's page, or a rounded card among the panel's cards.
    enum class Shape { strip, card };

    explicit DataFolderNotice(const ViewEnvironment& environment, QWidget* parent = nullptr,
                              Shape shape = Shape::strip);

    /// A window's content: `page` above, and `notice` (a strip) below it in a room that is there
    /// only while the notice shows.
    static QWidget* below(QWidget* page, DataFolderNotice* notice);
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
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    const ViewEnvironment& environment_;
    Shape shape_;
    QLabel* text_ = nullptr;
    QString folder_;
    QString owed_;
    QString waiting_;
};

}  // namespace tallimo
