#pragma once
// The host's icon in the system tray and its menu: "Add Widget…", "Gather Widgets on the Primary
// Screen" (for widgets out of reach) and "Quit". A right click opens the
// menu, and so does a left click, as the widget guide tells the user to click the icon.
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace tallimo {

class WidgetHostTray : public QObject {
    Q_OBJECT
public:
    explicit WidgetHostTray(QObject* parent = nullptr);

    /// Shows the icon where the desktop has a system tray; false where it has none.
    bool show();
    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

Q_SIGNALS:
    void addRequested();
    void gatherRequested();
    void quitRequested();

private:
    QMenu menu_;
    QSystemTrayIcon icon_;  // after the menu, so it goes first: it points to the menu
};

}  // namespace tallimo
