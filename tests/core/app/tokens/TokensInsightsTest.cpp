/*
 * Checks the figures derived from a profile: averages per active day, spending pace, streaks,
 * ratios and provider shares. Tests build a profile with weekProfile and pass it to
 * TokensInsights::make together with today's key, so results do not depend on the clock. Averages,
 * the longest streak and shares use only days inside the range, while the pace comparison can
 * reach before its start. The cache and price ratios come from the profile's ready-made statistics
 * instead of its days.
 */
#include "core/app/tokens/TokensInsights.h"

#include <gtest/gtest.h>

#include "core/app/tokens/TokensCalendar.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::dayOfRows;
using testing::profileOf;
using testing::row;

// A week-period profile over [start, end] whose range is exactly that.
TokensProfile weekProfile(std::vector<TokensProfile::Day> days, std::optional<std::string> start,
                          std::optional<std::string> end) {
    // A nullopt end stays open, and TokensInsights::make has to choose it.
    return profileOf(std::move(days), {std::move(start), std::move(end)}, {}, TokensProfilePeriod::week);
}

TEST(TokensInsightsTest, RangeActiveDaysAndAverages) {
    // A day is active when it lies in the range and has tokens, here 2 and 4 March. Cost is (2 +
    // 0) / 2 = 1 and tokens are 400 / 2 = 200. The cost of 5 March is left out because that day
    // has no tokens.
    const auto insights = TokensInsights::make(weekProfile({day("2025-03-02", 100, 2), day("2025-03-04", 300, -1),
                                                            day("2025-03-05", 0, 5), day("2025-02-01", 999, 99)},
                                                           "2025-03-01", "2025-03-07"),
                                               "2025-03-07");
    EXPECT_EQ(insights.rangeDays, 7);
    EXPECT_EQ(insights.activeDays, 2);
    EXPECT_EQ(insights.costPerActiveDay, 1);  // the negative cost counts 0
    EXPECT_EQ(insights.tokensPerActiveDay, 200);
    EXPECT_EQ(insights.longestStreak, 1);

    const auto idle = TokensInsights::make(weekProfile({}, "2025-03-01", "2025-03-07"), "2025-03-07");
    // With no active day the averages are 0 instead of a division by zero.
    EXPECT_EQ(idle.activeDays, 0);
    EXPECT_EQ(idle.costPerActiveDay, 0);
    EXPECT_EQ(idle.tokensPerActiveDay, 0);
}

TEST(TokensInsightsTest, OpenRangeEndsTakeFirstContributionAndToday) {
    const auto insights = TokensInsights::make(
        weekProfile({day("2025-03-05", 1), day("2025-03-03", 1)}, std::nullopt, std::nullopt), "2025-03-07");
    EXPECT_EQ(insights.rangeDays, 5);  // 3 to 7 March
    // An open start needs a contribution whose date parses; without one there is no range, and so
    // no pace.
    const auto unplaceable =
        TokensInsights::make(weekProfile({day("junk", 5)}, std::nullopt, std::nullopt), "2025-03-07");
    EXPECT_EQ(unplaceable.rangeDays, 0);
    EXPECT_FALSE(unplaceable.pace);
    EXPECT_TRUE(unplaceable.providers.empty());
}

TEST(TokensInsightsTest, PaceWindowAndProjection) {
    const auto week = TokensInsights::make(
        weekProfile({day("2025-03-01", 70, 7), day("2025-03-07", 70, 7)}, "2025-03-01", "2025-03-07"), "2025-03-07");
    ASSERT_TRUE(week.pace);
    // The window is the whole range when that is short, here 7 days, and 30 days for the year
    // below. Monthly figures scale it to 30 days: 14 * 30 / 7 = 60.
    EXPECT_EQ(week.pace->window, 7);
    EXPECT_EQ(week.pace->cost, 14);
    EXPECT_EQ(week.pace->tokens, 140);
    EXPECT_DOUBLE_EQ(week.pace->monthlyCost, 14.0 * 30 / 7);
    EXPECT_DOUBLE_EQ(week.pace->monthlyTokens, 140.0 * 30 / 7);
    // The week before reaches earlier than the first contribution and the range start.
    EXPECT_FALSE(week.pace->change);

    const auto year =
        TokensInsights::make(weekProfile({day("2025-03-07", 30, 3)}, "2024-03-08", "2025-03-07"), "2025-03-07");
    ASSERT_TRUE(year.pace);
    // Both ends count, and 29 February 2024 lies before the start, so this is 365 days.
    EXPECT_EQ(year.rangeDays, 365);
    EXPECT_EQ(year.pace->window, 30);
    EXPECT_DOUBLE_EQ(year.pace->monthlyCost, 3);
    // The 30 days before lie inside the range: zero cost there leaves no change.
    EXPECT_FALSE(year.pace->change);
}

// The change is a fraction of the earlier window: 0.5 means half as much again, -1 means nothing
// is left, and nullopt means there is no basis to compare.
struct ChangeCase {
    const char* name;
    double costNow, tokensNow, costBefore, tokensBefore;
    std::optional<double> change;
};

TEST(TokensInsightsTest, PaceChangeAgainstTheWindowBefore) {
    // Cost is compared whenever either window has some, so the first row gives (15 - 10) / 10 =
    // 0.5 although tokens fell. Tokens step in only when both costs are 0, giving (100 - 80) / 80
    // = 0.25. Cost now with none before yields no change, even though tokens could be compared.
    const ChangeCase cases[] = {
        {"cost decides", 15, 10, 10, 100, 0.5},
        {"tokens decide without any cost", 0, 100, 0, 80, 0.25},
        {"cost now, none before", 10, 100, 0, 80, std::nullopt},
        {"cost only before", 0, 100, 10, 80, -1},
        {"nothing before", 0, 100, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto insights = TokensInsights::make(
            weekProfile({day("2025-03-10", c.tokensNow, c.costNow), day("2025-03-01", c.tokensBefore, c.costBefore)},
                        "2025-03-08", "2025-03-14"),
            "2025-03-14");
        ASSERT_TRUE(insights.pace);
        EXPECT_EQ(insights.pace->change, c.change);
    }
}

struct StreakCase {
    const char* name;
    std::vector<const char*> usedDays;
    const char* today;
    std::int64_t current;
};

TEST(TokensInsightsTest, CurrentStreak) {
    // The count runs backwards from today, or from yesterday when today has no tokens yet, so an
    // unfinished day does not end a streak. If yesterday is unused as well, the streak is 0.
    const StreakCase cases[] = {
        {"none yet today", {"2025-03-07", "2025-03-08", "2025-03-09"}, "2025-03-10", 3},
        {"today counts", {"2025-03-08", "2025-03-09", "2025-03-10"}, "2025-03-10", 3},
        {"nothing today or yesterday", {"2025-03-06", "2025-03-07", "2025-03-08"}, "2025-03-10", 0},
        {"a gap ends it", {"2025-03-05", "2025-03-07", "2025-03-09", "2025-03-10"}, "2025-03-10", 2},
        {"today does not parse", {"2025-03-10"}, "today", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TokensProfile::Day> days;
        for (const char* key : c.usedDays) days.push_back(day(key, 10));
        days.push_back(day("2025-03-04", 0));  // an entry without tokens breaks nothing by itself
        EXPECT_EQ(TokensInsights::make(weekProfile(days, "2025-03-01", "2025-03-10"), c.today).currentStreak,
                  c.current);
    }
}

TEST(TokensInsightsTest, LongestStreakUsesTheRangeDays) {
    // Over all entries, 28 February to 3 March would be four days in a row. Inside the range only
    // 2 to 3 March and 5 to 6 March remain, two days each.
    const auto insights =
        TokensInsights::make(weekProfile({day("2025-03-01", 1), day("2025-03-02", 1), day("2025-03-03", 1),
                                          day("2025-03-05", 1), day("2025-03-06", 1), day("2025-02-28", 1)},
                                         "2025-03-02", "2025-03-07"),
                             "2025-03-07");
    EXPECT_EQ(insights.longestStreak, 2);  // 28 Feb and 1 Mar lie before the range
}

TEST(TokensInsightsTest, RatiosFromTheStatistics) {
    auto profile = weekProfile({}, "2025-03-01", "2025-03-07");
    profile.stats.inputTokens = 100;
    profile.stats.cacheReadTokens = 300;
    profile.stats.cacheWriteTokens = 100;
    profile.stats.outputTokens = 5000;
    profile.stats.totalCost = 3;
    profile.stats.totalTokens = 2000000;
    auto insights = TokensInsights::make(profile, "2025-03-07");
    // Cache reads are divided by everything sent in: 300 / (100 + 300 + 100) = 0.6. The output
    // tokens must not enter the sum.
    EXPECT_EQ(insights.cacheHitRate, 0.6);
    ASSERT_TRUE(insights.costPerMillionTokens);
    EXPECT_DOUBLE_EQ(*insights.costPerMillionTokens, 1.5);

    profile.stats = {};
    profile.stats.totalTokens = 10;
    insights = TokensInsights::make(profile, "2025-03-07");
    // Without input tokens there is no rate, and without cost there is no price, even though 10
    // tokens are recorded. Both are missing rather than 0.
    EXPECT_FALSE(insights.cacheHitRate);
    EXPECT_FALSE(insights.costPerMillionTokens);
}

TEST(TokensInsightsTest, ProviderShares) {
    // All three models cost the same, so the top model "a" is chosen by its 300 tokens and not by
    // its place in the list.
    auto claudeRows = std::vector{row("claude", "b", 100, 1), row("claude", "a", 300, 1), row("claude", "c", 50, 1)};
    const auto insights = TokensInsights::make(
        weekProfile(
            {dayOfRows("2025-03-02", claudeRows), dayOfRows("2025-03-03", {row("codex", "x", 10, 1)}),
             dayOfRows("2025-03-04", {row("amp", "y", 500, 0)}), dayOfRows("2025-03-05", {row("zed", "z", 0, 0)}),
             dayOfRows("2025-02-01", {row("old", "o", 10, 10)})},
            "2025-03-01", "2025-03-07"),
        "2025-03-07");
    // Total cost is 4, so claude's 3 gives 0.75. An agent with neither tokens nor cost is dropped,
    // as is one outside the range.
    ASSERT_EQ(insights.providers.size(), 3u);
    EXPECT_EQ(insights.providers[0], (TokensInsights::Provider{"claude", 450, 3, 0.75, "a"}));
    EXPECT_EQ(insights.providers[1], (TokensInsights::Provider{"codex", 10, 1, 0.25, "x"}));
    // Tokens without cost keep a place, with share 0.
    EXPECT_EQ(insights.providers[2], (TokensInsights::Provider{"amp", 500, 0, 0, "y"}));

    // When nothing has a cost, shares come from tokens: codex has 200 of 400.
    const auto tokensOnly = TokensInsights::make(
        weekProfile({dayOfRows("2025-03-02", {row("claude", "m", 100), row("amp", "m", 100), row("codex", "m", 200)})},
                    "2025-03-01", "2025-03-07"),
        "2025-03-07");
    ASSERT_EQ(tokensOnly.providers.size(), 3u);
    EXPECT_EQ(tokensOnly.providers[0].client, "codex");
    EXPECT_EQ(tokensOnly.providers[0].share, 0.5);
    EXPECT_EQ(tokensOnly.providers[1].client, "amp");  // equal share and tokens: by identifier
    EXPECT_EQ(tokensOnly.providers[2].client, "claude");
}

}  // namespace
}  // namespace tallimo
