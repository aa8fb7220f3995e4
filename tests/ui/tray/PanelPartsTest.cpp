// The small views of the panel that the rows place: the reset label, the balance details, the
// Claude and Cursor blocks and the demo banner.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "tests/ui/tray/MenuBarTestWorld.h"
#include "ui/tray/ClaudeUsageBars.h"
#include "ui/tray/CursorUsageBars.h"
#include "ui/tray/DeepSeekBalanceDetails.h"
#include "ui/tray/DemoBanner.h"
#include "ui/tray/PanelUsageMetricRow.h"
#include "ui/tray/ResetTimeLabel.h"

namespace tallimo {
namespace {

// Builds the panel's small views one at a time, directly on the test world's environment and
// without the panel around them, and checks what they show. Input comes from hand-made values or
// the world's model, and results are read from child widgets found by type or object name. Time
// stands still unless a test advances the world's clock, so countdown texts are exact.
class PanelPartsTest : public ::testing::Test {
protected:
    testing::MenuBarTestWorld world_;
};

TEST_F(PanelPartsTest, TheResetLabelCountsDownWithTheSharedMinuteTick) {
    const auto& env = world_.environment();
    const Date now = world_.world.clock().now();
    // 90 s left reads "2m" and, after the 60 s advance, 30 s reads "1m": part of a minute counts
    // as a whole one.
    ResetTimeLabel label(env, Date{now.secondsSinceReferenceDate + 90});
    EXPECT_EQ(label.resetText(), "2m");
    world_.world.clock().advance(60);
    // Moving the clock only changes what now is; polling the shared tick by hand stands in for the
    // minute passing.
    env.minuteTick->poll();
    EXPECT_EQ(label.resetText(), "1m");
}

TEST_F(PanelPartsTest, BalanceDetailsShowBothAmountsInTheBalancesCurrencyOrDashes) {
    const auto& env = world_.environment();
    // The total, 9.5, differs from both parts, 7 and 2.5, so a label showing the wrong amount
    // fails.
    const DeepSeekBalance balance{"EUR", *Decimal::fromPlainText("9.5"), *Decimal::fromPlainText("7"),
                                  *Decimal::fromPlainText("2.5"), true};
    DeepSeekBalanceDetails details(env, balance);
    EXPECT_EQ(details.findChild<QLabel*>(QStringLiteral("granted"))->text(), QString::fromUtf8("€7.00"));
    EXPECT_EQ(details.findChild<QLabel*>(QStringLiteral("topped"))->text(), QString::fromUtf8("€2.50"));
    DeepSeekBalanceDetails none(env, std::nullopt);
    EXPECT_EQ(none.findChild<QLabel*>(QStringLiteral("granted"))->text(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(none.findChild<QLabel*>(QStringLiteral("topped"))->text(), QString::fromUtf8("\u2014"));
}

TEST_F(PanelPartsTest, BlocksListTheirMetricsAndHandTheChosenOneBack) {
    const auto& env = world_.environment();
    ConnectionUsageSnapshot snapshot;
    // Used percent goes in, but the row shows what is left: 100 - 20 = 80%. Weekly gets no figure,
    // hence its dash.
    snapshot.sessionUsedPercent = 20;
    snapshot.nearestResetAt = Date{world_.world.clock().now().secondsSinceReferenceDate + 3600};
    // Declared before the view because the callback holds it by reference.
    std::vector<ClaudeMenuBarMetric> pressed;
    ClaudeUsageBars claude(env, snapshot, MenuBarMetricSelection<ClaudeMenuBarMetric>({ClaudeMenuBarMetric::weekly}),
                           [&](ClaudeMenuBarMetric metric) { pressed.push_back(metric); });
    const auto rows = claude.findChildren<PanelUsageMetricRow*>();
    ASSERT_EQ(rows.size(), 2U) << "weekly is chosen, session always shows";
    EXPECT_EQ(rows[0]->data().title, "Weekly");
    EXPECT_EQ(rows[0]->valueText(), QString::fromUtf8("\u2014"));
    EXPECT_TRUE(rows[0]->data().isSelected);
    EXPECT_EQ(rows[1]->valueText(), "80%");
    EXPECT_EQ(claude.findChildren<ResetTimeLabel*>().size(), 1U) << "the session's reset only";
    rows[1]->findChild<QAbstractButton*>(QStringLiteral("metricToggle"))->click();
    EXPECT_EQ(pressed, std::vector<ClaudeMenuBarMetric>{ClaudeMenuBarMetric::session});

    CursorUsageBars cursor(env, {}, std::nullopt, [](CursorMenuBarMetric) {});
    const auto cursorRows = cursor.findChildren<PanelUsageMetricRow*>();
    ASSERT_EQ(cursorRows.size(), 3U);
    EXPECT_EQ(cursorRows[2]->data().title, "Grok Bot");
}

TEST_F(PanelPartsTest, ExitDemoLeavesDemoMode) {
    // Demo mode has to be on first, or the final check would pass without the click.
    world_.model().setIsDemoMode(true);
    world_.settle();
    DemoBanner banner(world_.environment());
    banner.findChild<QAbstractButton*>(QStringLiteral("exitDemo"))->click();
    EXPECT_FALSE(world_.model().isDemoMode());
}

}  // namespace
}  // namespace tallimo
