// The floor of the idle benchmark: a Qt Widgets program with a tray icon, its menu and a window, and
// nothing else. What the app costs beyond this is ours.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QLabel window(QStringLiteral("Floor"));
    window.setWindowTitle(QStringLiteral("Floor"));
    window.resize(900, 640);
    window.show();
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
