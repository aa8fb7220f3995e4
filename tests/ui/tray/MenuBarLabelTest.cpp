#include "ui/tray/MenuBarLabel.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "ui/components/Fonts.h"

#include "tests/ui/tray/MenuBarTestWorld.h"

namespace tallimo {
namespace {

// Whether any pixel in the logical rectangle carries ink.
bool inked(const QImage& image, QRectF logical) {
    const qreal ratio = image.devicePixelRatio();
    const QRect area = QRect((logical.topLeft() * ratio).toPoint(), (logical.bottomRight() * ratio).toPoint())
                           .intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 64) return true;
        }
    }
    return false;
}

StatusItemLabelContent twoMetrics() {
    StatusItemLabelContent content;
    content.form = StatusItemLabelForm::renderedImage;
    content.provider = UsageProvider::claude;
    content.entries = {{"Session", "87%", 12.6}, {"Weekly", "70%", 30}};
    return content;
}

TEST(MenuBarLabelTest, TheWideImageDrawsTheMarkAndBothColumnsWhereItsGeometrySays) {
    testing::MenuBarTestWorld world;
    world.environment();
    const auto content = twoMetrics();
    const QImage image = MenuBarLabel::statusItemImage(content, Qt::black, 2);
    EXPECT_DOUBLE_EQ(image.height() / image.devicePixelRatio(), 22);
    // Icon 16 + 4, titles as wide as "Session" (rounded up) + 6, values as wide as "100%".
    const QFontMetricsF metrics(Fonts::monospacedDigits(Fonts::system(9, QFont::Medium)));
    const double expected =
        20 + std::ceil(metrics.horizontalAdvance("Session")) + 6 + std::ceil(metrics.horizontalAdvance("100%"));
    EXPECT_NEAR(image.width() / image.devicePixelRatio(), expected, 0.5);
    EXPECT_TRUE(inked(image, QRectF(0, 3, 16, 16))) << "the mark";
    EXPECT_TRUE(inked(image, QRectF(20, 0, 20, 11))) << "the first title, top row";
    EXPECT_TRUE(inked(image, QRectF(expected - 12, 11, 12, 11))) << "the second value, bottom row, right-aligned";
    EXPECT_FALSE(inked(image, QRectF(16.5, 0, 3, 22))) << "the gap after the mark";

    // One metric: no title, the image as wide as its value needs.
    auto one = content;
    one.entries = {{"Weekly", "70%", 30}};
    const QImage single = MenuBarLabel::statusItemImage(one, Qt::black, 1);
    const QFontMetricsF large(Fonts::monospacedDigits(Fonts::system(13, QFont::Medium)));
    EXPECT_EQ(single.width(), static_cast<int>(20 + std::ceil(large.horizontalAdvance("70%"))));

    // Nothing chosen: the mark alone.
    auto none = content;
    none.entries.clear();
    EXPECT_EQ(MenuBarLabel::statusItemImage(none, Qt::black, 1).width(), 16);

    // The square image still shows a value (the most urgent one) under the mark.
    const QImage square = MenuBarLabel::squareImage(content, 22, Qt::black, 1);
    EXPECT_EQ(square.size(), QSize(22, 22));
    EXPECT_TRUE(inked(square, QRectF(0, 12, 22, 10)));
}

TEST(MenuBarLabelTest, TheTrayFollowsTheChosenAccountAndMetrics) {
    testing::MenuBarTestWorld world;
    const auto stored = world.world.storeConnections({{"claude", "Team <b>A</b>"}, {"codex", "Codex"}});
    ConnectionUsageSnapshot claude;
    claude.weeklyUsedPercent = 30;
    claude.sessionUsedPercent = 12.6;
    world.world.setSnapshot(stored[0].id, claude);
    ConnectionUsageSnapshot codex;
    codex.weeklyUsedPercent = 55;
    world.world.setSnapshot(stored[1].id, codex);
    ASSERT_TRUE(world.world.refreshAll());

    MenuBarLabel label(world.environment());
    QSystemTrayIcon tray;
    label.attach(&tray);
    EXPECT_EQ(label.content().entries, (std::vector<StatusItemMetricEntry>{{"Weekly", "70%", 30}}));
    // The account name is the user's: shown as text, never as markup.
    EXPECT_EQ(tray.toolTip(), "<qt>Team &lt;b&gt;A&lt;/b&gt;, Weekly 70%, Remaining</qt>");

    world.model().toggleClaudeMenuBarMetric(ClaudeMenuBarMetric::session, stored[0].id);
    world.settle();
    EXPECT_EQ(label.content().entries.size(), 2U);

    world.model().toggleWindowMenuBarMetric(WindowMenuBarMetric::weekly, stored[1].id, UsageProvider::codex, codex);
    world.settle();
    EXPECT_EQ(tray.toolTip(), "Codex, Weekly 45%, Remaining");
    EXPECT_FALSE(tray.icon().isNull());

    world.model().setIsDemoMode(true);
    world.settle();
    EXPECT_EQ(label.content().provider, UsageProvider::codex) << "the first sample account";
}

}  // namespace
}  // namespace tallimo
