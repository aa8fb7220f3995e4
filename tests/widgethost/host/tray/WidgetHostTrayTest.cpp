// The host's tray icon in a real system tray (Xvfb with trayer in front of it), clicked through the
// X server as a user clicks it. Skipped where Xvfb, trayer or xdotool is missing.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/QtTestApplication.h"
#include "tests/support/VirtualDisplay.h"
#include "widgethost/host/WidgetHostTray.h"

namespace tallimo {
namespace {

using testing::processEventsUntil;

const auto* const trayDisplay = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(true));

// Moves the X pointer to `at` and clicks `button` there (1 left, 3 right), through the X server.
bool clickOnScreen(QPoint at, int button) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QString::number(button)});
    return processEventsUntil([&] { return xdotool.state() == QProcess::NotRunning; }) &&
           xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Where the icon is on the X screen, asked of the X server: the tray host embeds the icon's window in
// its own, and Qt may not hear of the move, so the icon's own geometry can stay at its old place.
QRect iconOnScreen(const QSystemTrayIcon& icon) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->inherits("QMenu")) continue;
        if (window->size() != icon.geometry().size()) continue;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11->connection();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        auto* reply = xcb_translate_coordinates_reply(
            connection,
            xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window->winId()), screen->root, 0, 0),
            nullptr);
        if (!reply) return {};
        const QRect shown(reply->dst_x, reply->dst_y, window->width(), window->height());
        std::free(reply);
        return shown;
    }
    return {};
}

// Where the icon rests once the tray host has stopped moving it: the host embeds the icon, then may
// lay its icons out again, so a place seen once can be gone by the time a click gets there.
QRect settledIconOnScreen(const QSystemTrayIcon& icon) {
    QRect seen;
    QElapsedTimer still;
    const bool settled = processEventsUntil([&] {
        const QRect now = iconOnScreen(icon);
        if (!now.isValid() || now.topLeft() == QPoint(0, 0) || now != seen) {
            seen = now;
            still.start();
            return false;
        }
        return still.elapsed() >= 300;
    });
    return settled ? seen : QRect();
}

// The widget guide tells the user to click the icon: a left click opens the same menu as a right
// click, where the pointer is, and its entries work from there.
TEST(WidgetHostTrayTest, aLeftClickOnTheIconOpensTheMenuARightClickOpens) {
    if (!testing::VirtualDisplay::available() || !testing::programOnPath("xdotool")) {
        GTEST_SKIP() << "no Xvfb, trayer or xdotool";
    }
    testing::ensureQtApplication("test_widgethost_host_tray");
    ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "the tray host did not come up";

    WidgetHostTray tray;
    int added = 0;
    QObject::connect(&tray, &WidgetHostTray::addRequested, [&] { ++added; });
    ASSERT_TRUE(tray.show());
    ASSERT_TRUE(processEventsUntil([&] { return tray.icon().geometry().isValid(); })) << "never docked";
    QMenu& menu = tray.menu();
    ASSERT_EQ(tray.icon().contextMenu(), &menu);

    struct Click {
        const char* name;
        int button;
    };
    for (const Click& click : {Click{"left", 1}, Click{"right", 3}, Click{"left again", 1}}) {
        SCOPED_TRACE(click.name);
        const QRect icon = settledIconOnScreen(tray.icon());
        ASSERT_TRUE(icon.isValid()) << "not in the tray";  // the tray is at the lower right
        ASSERT_TRUE(clickOnScreen(icon.center(), click.button)) << "xdotool failed";
        ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); })) << "no menu opened";
        EXPECT_EQ(QApplication::activePopupWidget(), &menu);
        // At the pointer: a corner of the menu is where the icon was clicked.
        EXPECT_TRUE(menu.geometry().adjusted(-2, -2, 2, 2).contains(icon.center()))
            << "menu at " << menu.x() << "," << menu.y() << " " << menu.width() << "x" << menu.height()
            << "; clicked at " << icon.center().x() << "," << icon.center().y();
        // It stays open once the button is up, and its first entry is chosen by keyboard.
        QApplication::processEvents();
        ASSERT_TRUE(menu.isVisible()) << "the release closed it";
        ASSERT_FALSE(menu.actions().isEmpty());
        QAction* add = menu.actions().front();
        EXPECT_EQ(add->text(), QStringLiteral("Add Widget…"));
        menu.setActiveAction(add);
        const int before = added;
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&menu, &enter);
        ASSERT_TRUE(processEventsUntil([&] { return added == before + 1 && !menu.isVisible(); }));
    }
}

}  // namespace
}  // namespace tallimo
