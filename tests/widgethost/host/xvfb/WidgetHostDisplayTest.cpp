// The widget host's windows on a real X display: a placed widget shows as a frameless window below
// the others, and a click on its link reaches the URL handler. Skipped where Xvfb is missing.
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/QtTestApplication.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WidgetWindowTexts.h"
#include "ui/components/WindowCorners.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetPlacementStore.h"
#include "widgethost/host/WidgetWindow.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(false));

using testing::processEventsUntil;

// A scratch folder of its own, removed however the test ends.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/tallimo-widgethost-xvfb-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Chooses an entry of the next menu to show, by keyboard as a user would, as soon as the menu's
// own event loop runs: no timer guesses when the menu is up, nor how long it stays.
class MenuChooser final : public QObject {
public:
    explicit MenuChooser(QString entry) : entry_(std::move(entry)) { qApp->installEventFilter(this); }
    ~MenuChooser() override { qApp->removeEventFilter(this); }
    bool chose() const { return chose_; }
    bool showed() const { return showed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::Show || showed_) return false;
        showed_ = true;
        // Queued: shown from inside QMenu::exec, which has yet to start its loop.
        QMetaObject::invokeMethod(
            this, [this, menu = QPointer<QMenu>(menu)] { choose(menu); }, Qt::QueuedConnection);
        return false;
    }

private:
    void choose(QMenu* menu) {
        if (!menu || !menu->isVisible()) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != entry_) continue;
            menu->setActiveAction(action);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &press);
            chose_ = true;
            return;
        }
    }

    QString entry_;
    bool showed_ = false;
    bool chose_ = false;
};

TEST(WidgetHostDisplayTest, aStoredWidgetShowsOnTheDesktopAndItsLinkOpens) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    testing::ensureQtApplication("test_widgethost_host_xvfb");
    const auto loaded =
        WidgetExtensionLoader(fs::path(TEST_WIDGET_PLUGIN_DIR) / "test_widget_plugin_current.so").load();
    ASSERT_NE(loaded.bundle, nullptr) << loaded.error;

    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(
        WidgetPlacementStore(folder / "widgets.json").save({{"w", "test", WidgetFamily::systemMedium, 200, 150, {}}}));
    std::vector<QUrl> opened;
    WidgetHost::Options options;
    options.placementFile = folder / "widgets.json";
    options.container = folder / "container";
    options.openUrl = [&](const QUrl& url) { opened.push_back(url); };
    {
        WidgetHost host(*loaded.bundle, options);
        ASSERT_TRUE(testing::startHost(host));
        WidgetWindow* window = host.window("w");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return window->isVisible() && window->view(); }));
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnBottomHint);
        EXPECT_EQ(window->size(), QSize(364, 170));
        ASSERT_TRUE(processEventsUntil([&] {
            auto* label = window->view()->findChild<QLabel*>("count");
            return label && !label->text().startsWith("count 0");
        }));
        auto* link = window->view()->findChild<QLabel*>("link");
        ASSERT_NE(link, nullptr);
        const QPointF at = QPointF(link->mapTo(window->view(), link->rect().center()));
        QMouseEvent press(QEvent::MouseButtonPress, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(window, &press);
        QApplication::sendEvent(window, &release);
        ASSERT_TRUE(processEventsUntil([&] { return !opened.empty(); }));
        EXPECT_EQ(opened[0], QUrl("tallimo://connection/TEST"));
    }
}

// The crash this guards against: the window's own menu, still inside QMenu::exec, removed the
// window (and the menu with it). The choice is made while exec runs, by keyboard as a user would.
TEST(WidgetHostDisplayTest, removeWidgetFromItsOwnMenuRemovesItForGood) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    testing::ensureQtApplication("test_widgethost_host_xvfb");
    const auto loaded =
        WidgetExtensionLoader(fs::path(TEST_WIDGET_PLUGIN_DIR) / "test_widget_plugin_current.so").load();
    ASSERT_NE(loaded.bundle, nullptr) << loaded.error;

    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ASSERT_FALSE(folder.empty());
    const fs::path placements = folder / "widgets.json";
    ASSERT_TRUE(WidgetPlacementStore(placements)
                    .save({{"gone", "test", WidgetFamily::systemSmall, 40, 40, {}},
                           {"kept", "test", WidgetFamily::systemMedium, 300, 40, {}}}));
    WidgetHost::Options options;
    options.placementFile = placements;
    options.openUrl = [](const QUrl&) {};
    {
        WidgetHost host(*loaded.bundle, options);
        ASSERT_TRUE(testing::startHost(host));
        WidgetWindow* window = host.window("gone");
        ASSERT_NE(window, nullptr);
        // Both widgets on the display first, then this one given the focus, as a click would:
        // without a window manager each window takes the focus once the display has mapped it, and
        // a focus change that lands while the menu is open closes the menu. The display answers in
        // order, so once this window has the focus no earlier change is still to come.
        WidgetWindow* kept = host.window("kept");
        ASSERT_TRUE(processEventsUntil([&] {
            return window->view() && kept->view() && window->windowHandle() && kept->windowHandle() &&
                   window->windowHandle()->isExposed() && kept->windowHandle()->isExposed();
        }));
        window->activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));

        MenuChooser chooser("Remove Widget");
        const QPoint at(20, 20);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, window->mapToGlobal(at));
        QApplication::sendEvent(window, &request);  // returns once the menu has closed
        ASSERT_TRUE(chooser.showed()) << "the menu never showed";
        ASSERT_TRUE(chooser.chose()) << "the menu closed before its own loop ran, or has no \"Remove Widget\"";

        ASSERT_TRUE(processEventsUntil([&] { return host.window("gone") == nullptr; }));
        ASSERT_NE(host.window("kept"), nullptr);
        EXPECT_TRUE(host.window("kept")->isVisible());
        const auto saved = testing::storedPlacements(host);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].id, "kept");
        QApplication::processEvents();
    }
    WidgetHost restarted(*loaded.bundle, options);
    ASSERT_TRUE(testing::startHost(restarted));
    EXPECT_EQ(restarted.window("gone"), nullptr);
    ASSERT_EQ(restarted.placedWidgets().size(), 1u);
    EXPECT_EQ(restarted.placedWidgets()[0].id, "kept");
}

// Stands in for a compositing manager: owns the selection one holds while it runs.
class CompositorStandIn {
public:
    CompositorStandIn() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        connection_ = x11->connection();
        auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 13, "_NET_WM_CM_S0"), nullptr);
        atom_ = atom->atom;
        std::free(atom);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window_, atom_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    ~CompositorStandIn() {
        xcb_set_selection_owner(connection_, XCB_NONE, atom_, XCB_CURRENT_TIME);
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_atom_t atom_;
    xcb_window_t window_;
};

// What the X screen shows at a widget's window, in its device-independent pixels.
QImage onScreen(const QWidget* window) {
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    return window->screen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .toImage()
        .scaled(frame.size())
        .convertToFormat(QImage::Format_RGB32);
}

// Each entry changes a line of the widget, and only the rows that changed are drawn and sent to the
// display again: after every entry the screen shows the whole of the window's picture, nothing of
// the entry before left in it.
TEST(WidgetHostDisplayTest, theScreenShowsEachEntrysWholePictureThoughOnlyChangedRowsAreSent) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    testing::ensureQtApplication("test_widgethost_host_xvfb");
    const auto loaded =
        WidgetExtensionLoader(fs::path(TEST_WIDGET_PLUGIN_DIR) / "test_widget_plugin_current.so").load();
    ASSERT_NE(loaded.bundle, nullptr) << loaded.error;
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(
        WidgetPlacementStore(folder / "widgets.json").save({{"w", "test", WidgetFamily::systemMedium, 60, 40, {}}}));
    WidgetHost::Options options;
    options.placementFile = folder / "widgets.json";
    options.container = folder / "container";
    options.minimumInterval = 0;
    options.openUrl = [](const QUrl&) {};
    WidgetHost host(*loaded.bundle, options);
    ASSERT_TRUE(testing::startHost(host));
    WidgetWindow* window = host.window("w");
    ASSERT_NE(window, nullptr);
    const auto count = [&] {
        auto* label = window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
        const QStringList words = label ? label->text().split(' ') : QStringList();
        return words.size() > 1 ? words[1].toInt() : 0;
    };
    // Inside the window's shape (the corners are cut), the screen shows the picture.
    const auto showsPicture = [&] {
        const QImage shown = onScreen(window);
        const QImage picture = window->image().scaled(window->size()).convertToFormat(QImage::Format_RGB32);
        const QRegion shape = window->mask().isEmpty() ? QRegion(window->rect()) : window->mask();
        for (int y = 0; y < window->height(); ++y) {
            for (int x = 0; x < window->width(); ++x) {
                if (shape.contains(QPoint(x, y)) && shown.pixel(x, y) != picture.pixel(x, y)) return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible() && count() > 0; }));
    for (int entry = 0; entry < 3; ++entry) {
        const int before = count();
        const QImage earlier = window->image();
        host.reload("test");
        ASSERT_TRUE(processEventsUntil([&] { return count() > before; })) << entry;
        ASSERT_NE(window->image(), earlier) << entry;
        ASSERT_TRUE(processEventsUntil(showsPicture)) << "entry " << entry << " never reached the screen whole";
    }
}

// Without a compositing manager the X server shows a translucent window's transparent pixels black:
// the widget's shape cuts its corners and what it keeps is opaque, so the desktop shows there.
// With one, the window keeps its translucent, antialiased corners and no shape.
TEST(WidgetHostDisplayTest, cornersShowTheDesktopWithoutACompositorAndStayTranslucentWithOne) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    testing::ensureQtApplication("test_widgethost_host_xvfb");
    ASSERT_FALSE(DesktopCompositing::shared().active()) << "Xvfb runs no compositing manager";
    const auto loaded =
        WidgetExtensionLoader(fs::path(TEST_WIDGET_PLUGIN_DIR) / "test_widget_plugin_current.so").load();
    ASSERT_NE(loaded.bundle, nullptr) << loaded.error;

    // A desktop of one colour under the widget.
    const QColor desktopColor(250, 0, 250);
    QWidget desktop(nullptr, Qt::FramelessWindowHint);
    QPalette palette = desktop.palette();
    palette.setColor(QPalette::Window, desktopColor);
    desktop.setPalette(palette);
    desktop.setAutoFillBackground(true);
    desktop.setGeometry(0, 0, 800, 600);
    desktop.show();
    ASSERT_TRUE(processEventsUntil([&] { return desktop.isVisible(); }));

    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(
        WidgetPlacementStore(folder / "widgets.json").save({{"w", "test", WidgetFamily::systemMedium, 120, 100, {}}}));
    WidgetHost::Options options;
    options.placementFile = folder / "widgets.json";
    options.openUrl = [](const QUrl&) {};
    {
        WidgetHost host(*loaded.bundle, options);
        ASSERT_TRUE(testing::startHost(host));
        WidgetWindow* window = host.window("w");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(processEventsUntil([&] {
            auto* label = window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
            return window->isVisible() && label && !label->text().startsWith("count 0");
        }));
        EXPECT_FALSE(window->mask().isEmpty());

        const int r = kWidgetCornerRadius;
        const QRect corners[] = {{0, 0, r, r},
                                 {window->width() - r, 0, r, r},
                                 {0, window->height() - r, r, r},
                                 {window->width() - r, window->height() - r, r, r}};
        QImage shown;
        ASSERT_TRUE(processEventsUntil([&] {
            shown = onScreen(window);
            return shown.pixelColor(window->width() / 2, window->height() - 4) == QColor(20, 120, 220);
        })) << "the widget never reached the screen";
        int dark = 0, desktopShown = 0;
        for (const QRect& corner : corners) {
            for (int y = corner.top(); y <= corner.bottom(); ++y) {
                for (int x = corner.left(); x <= corner.right(); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    dark += pixel.lightness() < 40;
                    desktopShown += pixel == desktopColor;
                }
            }
        }
        EXPECT_EQ(dark, 0) << "black in the corners";
        EXPECT_GT(desktopShown, 4 * 40) << "the desktop shows where the corners are cut";
        EXPECT_EQ(shown.pixelColor(0, 0), desktopColor);

        CompositorStandIn compositor;
        ASSERT_TRUE(processEventsUntil([&] { return DesktopCompositing::shared().active(); }));
        ASSERT_TRUE(processEventsUntil([&] { return window->mask().isEmpty(); }));
        EXPECT_TRUE(window->windowHandle()->format().hasAlpha()) << "an ARGB visual";
        EXPECT_EQ(window->image().pixelColor(0, 0).alpha(), 0) << "rounded, translucent corners";
        EXPECT_EQ(window->image().pixelColor(r, r).alpha(), 255);
    }
    ASSERT_TRUE(processEventsUntil([&] { return !DesktopCompositing::shared().active(); }));
}

}  // namespace
}  // namespace tallimo
