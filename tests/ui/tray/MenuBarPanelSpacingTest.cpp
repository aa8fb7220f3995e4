#include "ui/tray/MenuBarPanelSpacing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

TEST(MenuBarPanelSpacingTest, ReportsEachOpeningAndTheHeightOnceAndKeepsTheWindowOnItsScreen) {
    testing::ensureQtApplication("test_ui_tray");
    QWidget window(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    window.resize(380, 300);
    std::vector<double> heights;
    int openings = 0;
    auto* spacing = new MenuBarPanelSpacing(
        &window, [&](double height) { heights.push_back(height); }, [&] { ++openings; });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    // Opened partly below the screen: moved up to 6 inside it; the height is told once.
    window.move(area.left() + 10, area.bottom() - 100);
    window.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(openings, 1);
    ASSERT_EQ(heights.size(), 1U);
    EXPECT_DOUBLE_EQ(heights[0], area.height() - 12);
    EXPECT_EQ(window.frameGeometry().bottom() + 1, area.bottom() + 1 - 6);

    // Moving again within the screen reports nothing new.
    spacing->adjustPanel();
    EXPECT_EQ(heights.size(), 1U);

    // The next opening reports its height again, even unchanged.
    window.hide();
    window.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(openings, 2);
    EXPECT_EQ(heights.size(), 2U);
    window.hide();
}

}  // namespace
}  // namespace tallimo
