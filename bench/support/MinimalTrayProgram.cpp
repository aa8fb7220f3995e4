// The floor of the idle benchmark: a Qt Widgets program with a tray icon, its menu and a window, and
// nothing else. What the app costs beyond this is ours. With "--tick N" it also runs an empty timer
// every N seconds: what a periodic tick costs by itself.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdlib>
#include <cstring>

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
    QTimer tick;
    if (argc == 3 && std::strcmp(argv[1], "--tick") == 0) {
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [] {});
        tick.start(std::atoi(argv[2]) * 1000);
    }
    return QApplication::exec();
}
