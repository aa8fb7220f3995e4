/*
 * Checks how each metric maps to its raw string and back, which metrics a provider offers for a
 * snapshot, and where a metric's percent, reset date and title come from. The percent and reset
 * tests start from one snapshot whose fields all hold different values, then remove fields or add
 * a provider's own record. The number or date that comes back therefore shows which field was
 * read. Nothing is fetched: the functions under test get a metric, a provider and a snapshot, and
 * their results are compared directly.
 */
#include "core/services/snapshots/WindowMenuBarMetric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"

namespace tallimo {
namespace {

using M = WindowMenuBarMetric;

const Date kMetricWeeklyReset{800000};
const Date kMetricSessionReset{700000};
const Date kMetricMonthlyReset{900000};
const Date kMcpReset{600000};
const Date kHeadlineReset{500000};

// The percents 1 to 5 and the four dates all differ, so a wrong source field cannot pass by
// coincidence. The provider records (antigravityUsage, commandCodeUsage, openCodeGoUsage) stay
// unset, and tests that need them add them.
ConnectionUsageSnapshot everyField() {
    ConnectionUsageSnapshot snapshot;
    snapshot.usedPercent = 1;
    snapshot.weeklyUsedPercent = 2;
    snapshot.sessionUsedPercent = 3;
    snapshot.monthlyUsedPercent = 4;
    snapshot.mcpUsedPercent = 5;
    snapshot.resetAt = kHeadlineReset;
    snapshot.nearestResetAt = kMetricSessionReset;
    snapshot.monthlyResetAt = kMetricMonthlyReset;
    snapshot.mcpResetAt = kMcpReset;
    return snapshot;
}

class WindowMenuBarMetricTest : public ::testing::Test {
protected:
    // Fixed before each test so that text built from the current locale does not depend on the
    // machine's settings.
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }
};

TEST_F(WindowMenuBarMetricTest, RawValuesRoundTripExactly) {
    // Paired by index with kAllWindowMenuBarMetrics. The loop runs to that list's size, so a
    // metric added there needs its string here at the same position.
    const std::vector<std::string> raws = {"weekly",    "session",       "monthly", "mcp",
                                           "gemini-5h", "gemini-weekly", "3p-5h",   "3p-weekly"};
    for (std::size_t i = 0; i < kAllWindowMenuBarMetrics.size(); ++i) {
        EXPECT_EQ(rawValue(kAllWindowMenuBarMetrics[i]), raws[i]);
        EXPECT_EQ(windowMenuBarMetricFromRaw(raws[i]), kAllWindowMenuBarMetrics[i]);
    }
    // Parsing is exact: a capital letter, a leading space or an empty string gives no metric
    // instead of a near match.
    EXPECT_FALSE(windowMenuBarMetricFromRaw("Weekly"));
    EXPECT_FALSE(windowMenuBarMetricFromRaw(" weekly"));
    EXPECT_FALSE(windowMenuBarMetricFromRaw(""));
}

TEST_F(WindowMenuBarMetricTest, OfferedMetricsPerService) {
    const auto snapshot = everyField();
    struct Case {
        UsageProvider provider;
        std::vector<M> offered;
    };
    // Vector equality also checks the order, so Kimi must give weekly, monthly, session in that
    // sequence. The snapshot has a percent for monthly (4) and MCP (5), so Codex leaving them out
    // is a matter of the provider and not of missing data.
    const std::vector<Case> cases = {
        {UsageProvider::codex, {M::weekly, M::session}},
        {UsageProvider::glm, {M::weekly, M::session, M::mcp}},
        {UsageProvider::kimi, {M::weekly, M::monthly, M::session}},
        {UsageProvider::minimax, {M::weekly, M::session}},
        {UsageProvider::musecode, {M::weekly, M::session}},
        {UsageProvider::antigravity, {}},  // only its own record counts
        {UsageProvider::commandcode, {}},
        {UsageProvider::opencodego, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.provider)));
        EXPECT_EQ(offeredMetrics(c.provider, snapshot), c.offered);
    }
    // The provider alone is not enough: with no percents in the snapshot, Codex offers nothing.
    EXPECT_TRUE(offeredMetrics(UsageProvider::codex, ConnectionUsageSnapshot{}).empty());
}

TEST_F(WindowMenuBarMetricTest, SessionFallsBackToTheHeadlineWhereTheServiceSaysSo) {
    struct Case {
        const char* name;
        UsageProvider provider;
        // These two flags say which percents stay in the snapshot; a false one is removed before
        // the check.
        bool weekly;
        bool monthly;
        std::optional<double> percent;
        std::optional<Date> reset;
    };
    // A fallback shows as 1 with the headline date, the session's own window as 3 with the session
    // date. For Kimi either weekly or monthly is enough to keep the session's own values, while
    // MiniMax falls back without weekly even though monthly is there.
    const std::vector<Case> cases = {
        {"Kimi without weekly or monthly", UsageProvider::kimi, false, false, 1, kHeadlineReset},
        {"Kimi with weekly", UsageProvider::kimi, true, false, 3, kMetricSessionReset},
        {"Kimi with monthly only", UsageProvider::kimi, false, true, 3, kMetricSessionReset},
        {"MiniMax without weekly", UsageProvider::minimax, false, true, 1, kHeadlineReset},
        {"GLM without weekly", UsageProvider::glm, false, false, 1, kHeadlineReset},
        {"GLM with weekly", UsageProvider::glm, true, false, 3, kMetricSessionReset},
        {"Codex never falls back", UsageProvider::codex, false, false, 3, kMetricSessionReset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the resets below would otherwise carry over to the
        // next one.
        auto snapshot = everyField();
        if (!c.weekly) snapshot.weeklyUsedPercent.reset();
        if (!c.monthly) snapshot.monthlyUsedPercent.reset();
        // Percent and date have to switch source together, or the menu bar would pair one window's
        // usage with another's reset.
        EXPECT_EQ(usedPercent(M::session, snapshot, c.provider), c.percent);
        EXPECT_EQ(resetAt(M::session, snapshot, c.provider), c.reset);
    }
}

TEST_F(WindowMenuBarMetricTest, ResetDatesNeedAPercent) {
    auto snapshot = everyField();
    // Weekly has no date field of its own here: its reset is read from the snapshot's resetAt, the
    // headline date.
    EXPECT_EQ(resetAt(M::weekly, snapshot, UsageProvider::codex), kHeadlineReset);
    EXPECT_EQ(resetAt(M::monthly, snapshot, UsageProvider::kimi), kMetricMonthlyReset);
    EXPECT_EQ(resetAt(M::mcp, snapshot, UsageProvider::glm), kMcpReset);
    // Codex has no monthly or MCP metric, so their reset fields do not leak through.
    EXPECT_FALSE(resetAt(M::monthly, snapshot, UsageProvider::codex));
    EXPECT_FALSE(resetAt(M::mcp, snapshot, UsageProvider::codex));
    EXPECT_FALSE(usedPercent(M::geminiWeekly, snapshot, UsageProvider::codex));
    // Only the percent goes; resetAt still holds 500000. The weekly date must disappear all the
    // same.
    snapshot.weeklyUsedPercent.reset();
    EXPECT_FALSE(resetAt(M::weekly, snapshot, UsageProvider::codex));
}

TEST_F(WindowMenuBarMetricTest, ServiceRecordsSupplyTheirOwnWindows) {
    // The general percents stay filled next to the records, so a read from the wrong place would
    // give 2 or 3 instead of a record's 40, 70, 15 or 25.
    ConnectionUsageSnapshot snapshot = everyField();
    snapshot.antigravityUsage = AntigravityUsage{};
    snapshot.antigravityUsage->windows = {{AntigravityWindowKind::geminiWeekly, 40, std::nullopt},
                                          {AntigravityWindowKind::otherSession, 70, kMetricSessionReset}};
    snapshot.commandCodeUsage = CommandCodeUsage{};
    snapshot.commandCodeUsage->windows = {{CommandCodeWindowKind::monthly, 15, kMetricMonthlyReset}};
    snapshot.openCodeGoUsage = OpenCodeGoUsage{{{OpenCodeGoWindowKind::session, 25, kMetricSessionReset}}};

    // The parentheses around the vector are needed: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the comma inside them.
    EXPECT_EQ(offeredMetrics(UsageProvider::antigravity, snapshot), (std::vector<M>{M::geminiWeekly, M::otherSession}));
    EXPECT_EQ(usedPercent(M::geminiWeekly, snapshot, UsageProvider::antigravity), 40);
    EXPECT_FALSE(resetAt(M::geminiWeekly, snapshot, UsageProvider::antigravity));  // window without reset
    EXPECT_EQ(resetAt(M::otherSession, snapshot, UsageProvider::antigravity), kMetricSessionReset);
    EXPECT_FALSE(usedPercent(M::weekly, snapshot, UsageProvider::antigravity));  // the snapshot field is not used

    EXPECT_EQ(offeredMetrics(UsageProvider::commandcode, snapshot), (std::vector<M>{M::monthly}));
    EXPECT_EQ(resetAt(M::monthly, snapshot, UsageProvider::commandcode), kMetricMonthlyReset);
    // Session is offered from the record's single window, so its percent below is 25 and not the
    // snapshot's 3.
    EXPECT_EQ(offeredMetrics(UsageProvider::opencodego, snapshot), (std::vector<M>{M::session}));
    EXPECT_EQ(usedPercent(M::session, snapshot, UsageProvider::opencodego), 25);
}

TEST_F(WindowMenuBarMetricTest, Titles) {
    // The second value of a row is its displayed title. Codex takes the session title from the row
    // marked "session" and uses plain "Session" when there is no such row.
    ConnectionUsageSnapshot withRow;
    withRow.rows = {{"weekly", "Weekly", "1%", std::nullopt, std::nullopt},
                    {"session", "5-hour limit", "2%", std::nullopt, std::nullopt}};
    ConnectionUsageSnapshot muse5h;
    // 18000 seconds are 5 whole hours and give "5-hour limit"; 5400 seconds are one and a half
    // hours and are written as "90-minute limit".
    muse5h.shortWindowSeconds = 18000;
    ConnectionUsageSnapshot muse90m;
    muse90m.shortWindowSeconds = 5400;
    struct Case {
        M metric;
        UsageProvider provider;
        ConnectionUsageSnapshot snapshot;
        std::string title;
    };
    // Session titles vary by provider and snapshot. The last case asks for an Antigravity metric
    // with Codex as the provider and still gets the Claude title, so that title follows the
    // metric.
    const std::vector<Case> cases = {
        {M::weekly, UsageProvider::kimi, {}, "Weekly"},
        {M::monthly, UsageProvider::opencodego, {}, "Monthly"},
        {M::mcp, UsageProvider::glm, {}, "MCP"},
        {M::session, UsageProvider::glm, {}, "5 hour"},
        {M::session, UsageProvider::commandcode, {}, "5 hour"},
        {M::session, UsageProvider::codex, withRow, "5-hour limit"},
        {M::session, UsageProvider::codex, {}, "Session"},
        {M::session, UsageProvider::musecode, muse5h, "5-hour limit"},
        {M::session, UsageProvider::musecode, muse90m, "90-minute limit"},
        {M::session, UsageProvider::kimi, {}, "Short-term quota"},
        {M::geminiSession, UsageProvider::antigravity, {}, "Gemini \u00b7 5 hour"},
        {M::otherWeekly, UsageProvider::codex, {}, "Claude \u00b7 Weekly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.metric)) + " " + std::string(rawValue(c.provider)));
        EXPECT_EQ(title(c.metric, c.provider, c.snapshot, "en_US"), c.title);
    }
}

}  // namespace
}  // namespace tallimo
