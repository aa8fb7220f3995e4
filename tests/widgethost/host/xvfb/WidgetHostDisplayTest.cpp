// The widget host's windows on a real X display: a placed widget shows as a frameless window below
// the others, and a click on its link reaches the URL handler. Skipped where Xvfb is missing.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/QtTestApplication.h"
#include "tests/support/VirtualDisplay.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetPlacementStore.h"
#include "widgethost/host/WidgetWindow.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(false));

using testing::processEventsUntil;

TEST(WidgetHostDisplayTest, aStoredWidgetShowsOnTheDesktopAndItsLinkOpens) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    testing::ensureQtApplication("test_widgethost_host_xvfb");
    const auto loaded =
        WidgetExtensionLoader(fs::path(TEST_WIDGET_PLUGIN_DIR) / "test_widget_plugin_current.so").load();
    ASSERT_NE(loaded.bundle, nullptr) << loaded.error;

    char pattern[] = "/tmp/tallimo-widgethost-xvfb-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    ASSERT_TRUE(
        WidgetPlacementStore(folder / "widgets.json").save({{"w", "test", WidgetFamily::systemMedium, 200, 150, {}}}));
    std::vector<QUrl> opened;
    WidgetHost::Options options;
    options.placementFile = folder / "widgets.json";
    options.container = folder / "container";
    options.openUrl = [&](const QUrl& url) { opened.push_back(url); };
    {
        WidgetHost host(*loaded.bundle, options);
        host.start();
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
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace
}  // namespace tallimo
