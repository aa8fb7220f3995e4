/*
 * Checks how a usage snapshot becomes the contents of an account row. PanelQuotaBlocks picks the
 * kind of quota block for a provider and the lines that fill it; AccountRowLayout supplies the
 * headline, footer, plan badge and click zone around that block. Both have to cope with an unknown
 * provider and with snapshot fields that have no value, so many cases leave fields unset on
 * purpose. The user's choice of metrics is a separate input that can add lines but does not remove
 * those with values.
 */
#include "core/app/presentation/PanelQuotaBlocks.h"

#include <gtest/gtest.h>

#include "core/app/presentation/AccountRowLayout.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Block = PanelQuotaBlock;
using Window = WindowMenuBarMetric;
using WindowSelection = MenuBarMetricSelection<WindowMenuBarMetric>;
using Display = UsageDisplayPreference;

class PanelQuotaBlocksTest : public ::testing::Test {
protected:
    // Built anew for each test, because GoogleTest creates one fixture object per test.
    testing::TestEnvironment environment_;
};

// Asks for each provider's block twice, with a used percentage and with an empty snapshot. Only
// grok and the unknown provider differ between the two: their plain meter has nothing to draw
// without a percentage, so the block disappears. The other blocks stay even when they have no
// values.
TEST_F(PanelQuotaBlocksTest, EveryServiceGetsItsOwnBlockRowClassAndTrack) {
    ConnectionUsageSnapshot withPercent;
    withPercent.usedPercent = 40;
    const ConnectionUsageSnapshot empty;
    struct Case {
        std::optional<UsageProvider> provider;
        Block block;
        Block blockWithoutPercent;
        AccountRowClass rowClass;
        double trackOpacity;
    };
    using P = UsageProvider;
    using C = AccountRowClass;
    for (const auto& c : {
             Case{P::codex, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::claude, Block::claudeBars, Block::claudeBars, C::ownBars, 0.2},
             Case{P::grok, Block::plainMeter, Block::none, C::singleValue, 0.1},
             Case{P::antigravity, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::kimi, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::cursor, Block::cursorBars, Block::cursorBars, C::ownBars, 0.2},
             Case{P::glm, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::minimax, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::qoder, Block::qoderBars, Block::qoderBars, C::singleValue, 0.2},
             Case{P::deepseek, Block::deepSeekBalance, Block::deepSeekBalance, C::singleValue, 0.2},
             Case{P::opencodego, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::musecode, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{P::commandcode, Block::windowBars, Block::windowBars, C::windowMetric, 0.2},
             Case{std::nullopt, Block::plainMeter, Block::none, C::singleValue, 0.2},
         }) {
        const std::string name = c.provider ? std::string(rawValue(*c.provider)) : "unknown";
        EXPECT_EQ(PanelQuotaBlocks::block(c.provider, withPercent), c.block) << name;
        EXPECT_EQ(PanelQuotaBlocks::block(c.provider, empty), c.blockWithoutPercent) << name;
        EXPECT_EQ(PanelQuotaBlocks::rowClass(c.provider), c.rowClass) << name;
        EXPECT_DOUBLE_EQ(PanelQuotaBlocks::style(c.provider).trackOpacity, c.trackOpacity) << name;
        // There is no column for this because it follows from the row class: metrics can be
        // selected exactly when the row is not a single value. A provider that moves to another
        // class has to change both together.
        EXPECT_EQ(PanelQuotaBlocks::style(c.provider).hasSelectableMenuBarMetrics, c.rowClass != C::singleValue)
            << name;
    }
}

TEST_F(PanelQuotaBlocksTest, TogglesReadUnselectedAndFreeOffTheStatusItemsRow) {
    // The resulting pair reads: selected, then free to click. A missing selection stands for a row
    // that is not the status item's.
    const auto state = [](std::optional<WindowSelection> selection, Window metric) {
        return PanelQuotaBlocks::toggleState(selection, metric);
    };
    EXPECT_EQ(state(std::nullopt, Window::weekly), (MetricToggleState{false, true}));
    // Two metrics fill the selection. A third is then blocked, while the two chosen ones stay free
    // so that one of them can be deselected. With one or none chosen, a further metric is free
    // again.
    const WindowSelection two({Window::weekly, Window::session});
    EXPECT_EQ(state(two, Window::weekly), (MetricToggleState{true, true}));
    EXPECT_EQ(state(two, Window::monthly), (MetricToggleState{false, false}));
    EXPECT_EQ(state(WindowSelection({Window::weekly}), Window::monthly), (MetricToggleState{false, true}));
    EXPECT_EQ(state(WindowSelection(std::vector<Window>{}), Window::monthly), (MetricToggleState{false, true}));
}

// Metrics that have a value are offered first, chosen ones without a value follow, and a default
// for the provider steps in when both lists are empty.
TEST_F(PanelQuotaBlocksTest, TheWindowBlockListsOfferedThenChosenMetricsAndNeverNothing) {
    ConnectionUsageSnapshot kimi;
    kimi.weeklyUsedPercent = 20;
    kimi.monthlyUsedPercent = 40;
    struct Case {
        const char* what;
        UsageProvider provider;
        ConnectionUsageSnapshot snapshot;
        std::optional<WindowSelection> selection;
        std::vector<Window> expected;
    };
    // In the first case weekly and monthly come from the snapshot, and session, chosen but without
    // a value, goes to the end. The second case lists the choice as monthly, weekly, yet the
    // result keeps the offered order and repeats nothing. The remaining cases have neither values
    // nor a choice, so the default depends on the provider alone.
    for (const auto& c : {
             Case{"chosen session appended",
                  UsageProvider::kimi,
                  kimi,
                  WindowSelection({Window::session}),
                  {Window::weekly, Window::monthly, Window::session}},
             Case{"chosen and offered listed once",
                  UsageProvider::kimi,
                  kimi,
                  WindowSelection({Window::monthly, Window::weekly}),
                  {Window::weekly, Window::monthly}},
             Case{"glm default", UsageProvider::glm, {}, std::nullopt, {Window::session}},
             Case{"minimax default", UsageProvider::minimax, {}, std::nullopt, {Window::session}},
             Case{"antigravity default", UsageProvider::antigravity, {}, std::nullopt, {Window::geminiSession}},
             Case{"codex default", UsageProvider::codex, {}, WindowSelection(std::vector<Window>{}), {Window::weekly}},
         }) {
        EXPECT_EQ(PanelQuotaBlocks::windowDisplayedMetrics(c.provider, c.snapshot, c.selection), c.expected) << c.what;
    }

    // The last line carries the reset credits, and only when there are some.
    auto lines = PanelQuotaBlocks::windowLines(UsageProvider::kimi, kimi, WindowSelection({Window::session}), "en_US");
    // The checks below index the lines and read the last one, so the test stops here if the count
    // is wrong.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_FALSE(lines.back().showsResetCredits);
    EXPECT_EQ(lines[0].title, "Weekly");
    EXPECT_EQ(lines[0].percent, 20);
    // The session line exists only because it was chosen; it keeps an empty percentage instead of
    // a made-up 0.
    EXPECT_EQ(lines[2].percent, std::nullopt);
    // The credits are the only change since the first call, so the flag that now appears on the
    // last line can come from nothing else.
    kimi.resetCredits = 1;
    lines = PanelQuotaBlocks::windowLines(UsageProvider::kimi, kimi, WindowSelection({Window::session}), "en_US");
    EXPECT_TRUE(lines.back().showsResetCredits);
    EXPECT_FALSE(lines.front().showsResetCredits);
}

// The session line needs neither a value nor a choice, so this block cannot be empty. Other
// metrics join it when they have a value or are chosen.
TEST_F(PanelQuotaBlocksTest, TheClaudeBlockAlwaysShowsTheSessionAndChosenMetricsWithoutValues) {
    using Claude = ClaudeMenuBarMetric;
    ConnectionUsageSnapshot snapshot;
    // Two different dates show which one each line takes: the session uses the nearest reset, 500,
    // and the weekly line uses the general one, 1000.
    snapshot.resetAt = Date{1000};
    snapshot.nearestResetAt = Date{500};
    auto lines = PanelQuotaBlocks::claudeLines(snapshot, std::nullopt, "en_US");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].metric, Claude::session);
    EXPECT_EQ(lines[0].resetAt, Date{500});

    // Two metrics are chosen but three lines come back, because the session is listed without
    // being chosen.
    lines = PanelQuotaBlocks::claudeLines(snapshot, MenuBarMetricSelection<Claude>({Claude::weekly, Claude::fable}),
                                          "en_US");
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].metric, Claude::weekly);
    EXPECT_EQ(lines[0].resetAt, std::nullopt) << "no weekly reset label without a weekly value";
    EXPECT_EQ(lines[2].metric, Claude::fable);
    EXPECT_EQ(lines[2].title, "Fable");

    // The weekly value alone brings in its line, ahead of the session and without any choice. With
    // a value present, the line may also show its reset, which the call before had to leave out.
    snapshot.weeklyUsedPercent = 30;
    lines = PanelQuotaBlocks::claudeLines(snapshot, std::nullopt, "en_US");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].resetAt, Date{1000});
}

// The number of lines does not depend on the values: only the API percentage is set, and all three
// lines are still listed. The API line takes the general reset, 100, while the bot line takes its
// own, 200.
TEST_F(PanelQuotaBlocksTest, TheCursorBlockListsAllThreeWithTheBotsOwnReset) {
    ConnectionUsageSnapshot snapshot;
    snapshot.resetAt = Date{100};
    snapshot.botResetAt = Date{200};
    snapshot.apiUsedPercent = 12;
    const auto lines = PanelQuotaBlocks::cursorLines(snapshot);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].title, "Auto");
    EXPECT_EQ(lines[0].percent, std::nullopt);
    EXPECT_EQ(lines[1].title, "API");
    EXPECT_EQ(lines[1].percent, 12);
    EXPECT_EQ(lines[1].resetAt, Date{100});
    EXPECT_EQ(lines[2].title, "Grok Bot");
    EXPECT_EQ(lines[2].resetAt, Date{200});
}

// The expected headline holds the caption, the spinner flag and the value. The spinner comes with
// an empty value, so the two do not appear together; without loading, a missing value becomes a
// dash.
TEST_F(PanelQuotaBlocksTest, TheHeadlineShowsMoneyPercentOrAProgressSpinner) {
    ConnectionUsageSnapshot grok;
    grok.usedPercent = 30;
    ConnectionUsageSnapshot over;
    // More than the full quota used: 100 - 104 = -4, which the remaining form has to show as 0%.
    over.usedPercent = 104;
    ConnectionUsageSnapshot balance;
    balance.deepSeekBalance = DeepSeekBalance{"USD", *Decimal::fromPlainText("3.1"), {}, {}, true};
    ConnectionUsageSnapshot loading;
    loading.isLoading = true;
    struct Case {
        std::optional<UsageProvider> provider;
        ConnectionUsageSnapshot snapshot;
        Display display;
        AccountRowHeadline expected;
    };
    // The display form turns 30 used into "70%" left, but it does not affect the deepseek balance,
    // which keeps its own caption and is padded to "$3.10".
    for (const auto& c : {
             Case{UsageProvider::grok, grok, Display::remaining, {"Left", false, "70%"}},
             Case{UsageProvider::grok, grok, Display::used, {"Used", false, "30%"}},
             Case{UsageProvider::grok, over, Display::remaining, {"Left", false, "0%"}},
             Case{UsageProvider::deepseek, balance, Display::remaining, {"Total balance", false, "$3.10"}},
             Case{UsageProvider::qoder, loading, Display::remaining, {"Left", true, ""}},
             Case{std::nullopt, {}, Display::remaining, {"Left", false, "\u2014"}},
         }) {
        EXPECT_EQ(AccountRowLayout::headline(c.provider, c.snapshot, c.display, "en_US"), c.expected)
            << c.expected.value;
    }
}

TEST_F(PanelQuotaBlocksTest, TheFooterShowsResetsOfSingleValuesAndCreditsOutsideWindowBlocks) {
    ConnectionUsageSnapshot plain;
    ConnectionUsageSnapshot withReset;
    withReset.resetAt = Date{100};
    ConnectionUsageSnapshot withCredits;
    withCredits.resetCredits = 2;
    // The reset date is set here as well, so the claude and codex cases prove that rows with their
    // own bars or window lines keep it out of the footer.
    withCredits.resetAt = Date{100};
    struct Case {
        const char* what;
        std::optional<UsageProvider> provider;
        ConnectionUsageSnapshot snapshot;
        AccountRowFooter expected;
    };
    // The first flag is the reset, shown for single-value rows only. The second is the badge,
    // which grok has even without credits. The third is off when there is nothing to show, as for
    // qoder, and also for codex, whose credits already stand on the last line of its block.
    for (const auto& c : {
             Case{"grok always has the badge", UsageProvider::grok, plain, {false, true, true}},
             Case{"grok with a reset", UsageProvider::grok, withReset, {true, true, true}},
             Case{"qoder with a reset", UsageProvider::qoder, withReset, {true, false, true}},
             Case{"qoder without anything", UsageProvider::qoder, plain, {false, false, false}},
             Case{"claude credits only", UsageProvider::claude, withCredits, {false, true, true}},
             Case{"codex lists credits in its bars", UsageProvider::codex, withCredits, {false, true, false}},
         }) {
        EXPECT_EQ(AccountRowLayout::footer(c.provider, c.snapshot), c.expected) << c.what;
    }
}

TEST_F(PanelQuotaBlocksTest, PlanBadgesAndTheClickZone) {
    ConnectionUsageSnapshot snapshot;
    snapshot.rows.push_back(UsageInfoRow::planRow("pro", "en_US"));
    EXPECT_EQ(AccountRowLayout::planBadgeTitle(snapshot), "PRO");
    // A plan name of spaces only gives no badge at all, not an empty one.
    snapshot.rows = {UsageInfoRow::planRow("  ", "en_US")};
    EXPECT_EQ(AccountRowLayout::planBadgeTitle(snapshot), std::nullopt);

    // The arguments are the click's x position and the row's width. A strip at the right edge does
    // not open the account; its border lies somewhere between 60 and 100 from that edge and is not
    // pinned more closely here. A width of 0 opens nothing.
    EXPECT_FALSE(AccountRowLayout::clickOpensAccount(240, 300)) << "60 from the right edge";
    EXPECT_TRUE(AccountRowLayout::clickOpensAccount(200, 300)) << "100 from the right edge";
    EXPECT_FALSE(AccountRowLayout::clickOpensAccount(0, 0)) << "not measured yet";
}

}  // namespace
}  // namespace tallimo
