// The Today section's figures: the displayed day's totals and messages, the way back to today, the
// comparison with the average active day, and the strip of day bars with its window and scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/presentation/TokensTodaySectionModel.h"
#include "core/app/tokens/TokensCalendar.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::dayOfRows;
using testing::profileOf;
using testing::row;

TokensInsights averageOf(double tokensPerActiveDay) {
    TokensInsights insights;
    insights.tokensPerActiveDay = tokensPerActiveDay;
    return insights;
}

std::vector<std::string> keysOf(const TokensTodaySectionModel& model) {
    std::vector<std::string> keys;
    for (const auto& bar : model.bars) keys.push_back(bar.key);
    return keys;
}

// A year of days, each with tokens and a cost.
TokensProfile yearProfile() {
    std::vector<TokensProfile::Day> days;
    for (const auto& key : tokensDayKeys(std::string("2024-03-11"), "2025-03-10")) days.push_back(day(key, 1000, 1));
    return profileOf(std::move(days), {"2024-03-11", "2025-03-10"});
}

TEST(TokensTodaySectionModelTest, TheDisplayedDaysFiguresAndTheWayBackToToday) {
    const auto march =
        profileOf({day("2025-03-08", 50, 0.5), day("2025-03-09", 100),
                   dayOfRows("2025-03-10", {row("claude", "opus", 10, 0, 3), row("codex", "gpt", 5, 0, 4)})},
                  {"2025-03-01", "2025-03-10"});
    const auto early = profileOf({day("2025-03-05", 80, 2)}, {"2025-03-01", "2025-03-05"});
    struct Case {
        const char* name;
        TokensProfile profile;
        std::string displayed;
        double average;
        double cost, tokens, messages;
        bool isToday, todayButton, canShare;
        std::optional<double> comparison;
        std::string firstBar, lastBar;
    };
    const std::vector<Case> cases{
        // Totals carry no messages: the agents' rows do.
        {"today with rows", march, "2025-03-10", 30, 0, 15, 7, true, false, true, 0.5, "2025-03-04", "2025-03-10"},
        {"an earlier day", march, "2025-03-08", 125, 0.5, 50, 0, false, true, true, 0.4, "2025-03-04", "2025-03-10"},
        {"a day without an entry", march, "2025-03-05", 125, 0, 0, 0, false, true, false, std::nullopt, "2025-03-04",
         "2025-03-10"},
        // Older than the strip's first day: the strip ends at it.
        {"before the strip", march, "2025-03-01", 0, 0, 0, 0, false, true, false, std::nullopt, "2025-02-23",
         "2025-03-01"},
        // The data end before today: the strip ends at the range's last day, no way back to today.
        {"data end before today", early, "2025-03-05", 0, 2, 80, 0, false, false, true, std::nullopt, "2025-02-27",
         "2025-03-05"},
        {"an empty profile", profileOf({}), "2025-03-10", 10, 0, 0, 0, true, false, false, std::nullopt, "2025-03-04",
         "2025-03-10"},
        {"a year", yearProfile(), "2025-03-10", 500, 1, 1000, 0, true, false, true, 2.0, "2025-03-04", "2025-03-10"},
    };
    for (const auto& c : cases) {
        const auto model = TokensTodaySectionModel::make(c.profile, c.displayed, "2025-03-10", averageOf(c.average));
        EXPECT_EQ(model.dayKey, c.displayed) << c.name;
        EXPECT_DOUBLE_EQ(model.cost, c.cost) << c.name;
        EXPECT_DOUBLE_EQ(model.tokens, c.tokens) << c.name;
        EXPECT_DOUBLE_EQ(model.messages, c.messages) << c.name;
        EXPECT_EQ(model.isToday, c.isToday) << c.name;
        EXPECT_EQ(model.showsTodayButton, c.todayButton) << c.name;
        EXPECT_EQ(model.canShare, c.canShare) << c.name;
        EXPECT_EQ(model.comparison.has_value(), c.comparison.has_value()) << c.name;
        if (model.comparison && c.comparison) {
            EXPECT_NEAR(*model.comparison, *c.comparison, 1e-9) << c.name;
        }
        ASSERT_EQ(model.bars.size(), 7u) << c.name;
        EXPECT_EQ(model.bars.front().key, c.firstBar) << c.name;
        EXPECT_EQ(model.bars.back().key, c.lastBar) << c.name;
        for (const auto& bar : model.bars) EXPECT_EQ(bar.selected, bar.key == c.displayed) << c.name << " " << bar.key;
    }
}

TEST(TokensTodaySectionModelTest, BarsCompareCostsWhenAnyDayHasOneAndScaleToTheLargest) {
    // Tokens only: 0 draws a 2-point stub, a sliver at least 3 points, the largest fills the area.
    const auto tokensOnly = TokensTodaySectionModel::make(
        profileOf({day("2025-03-08", 1), day("2025-03-10", 100)}, {"2025-03-06", "2025-03-10"}), "2025-03-10",
        "2025-03-10", averageOf(0));
    EXPECT_FALSE(tokensOnly.barsShowCost);
    std::vector<double> heights;
    std::vector<bool> enabled;
    for (const auto& bar : tokensOnly.bars) {
        heights.push_back(bar.height);
        enabled.push_back(bar.enabled);
    }
    EXPECT_EQ(heights, (std::vector<double>{2, 2, 2, 2, 3, 2, 56}));
    // Days before the range's start are drawn but cannot be chosen.
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, true, true, true, true}));

    // One day with a cost switches every bar to cost.
    const auto withCost = TokensTodaySectionModel::make(
        profileOf({day("2025-03-08", 1, 0.5), day("2025-03-10", 100)}, {"2025-03-01", "2025-03-10"}), "2025-03-10",
        "2025-03-10", averageOf(0));
    EXPECT_TRUE(withCost.barsShowCost);
    EXPECT_DOUBLE_EQ(withCost.bars[4].value, 0.5);
    EXPECT_DOUBLE_EQ(withCost.bars[4].height, 56);
    EXPECT_DOUBLE_EQ(withCost.bars[6].height, 2);

    EXPECT_DOUBLE_EQ(TokensTodaySectionModel::barHeight(25, 50), 28);
    EXPECT_DOUBLE_EQ(TokensTodaySectionModel::barHeight(0, 0), 2);
}

TEST(TokensTodaySectionModelTest, ADamagedProfileShowsNothingSpent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto damaged =
        profileOf({day("2025-03-09", nan, nan), day("2025-03-10", -40, -3)}, {"2025-03-01", "2025-03-10"});
    const auto model = TokensTodaySectionModel::make(damaged, "2025-03-10", "2025-03-10", averageOf(nan));
    EXPECT_FALSE(model.canShare);
    EXPECT_FALSE(model.comparison);
    EXPECT_FALSE(model.barsShowCost);
    for (const auto& bar : model.bars) {
        EXPECT_DOUBLE_EQ(bar.value, 0) << bar.key;
        EXPECT_DOUBLE_EQ(bar.height, 2) << bar.key;
    }
    // A key that is not a date gets no strip at all rather than a wrong one.
    EXPECT_TRUE(TokensTodaySectionModel::make(damaged, "garbage", "2025-03-10", averageOf(1)).bars.empty());
}

TEST(TokensTodaySectionModelTest, ShiftedDayKeysWalkTheFixedCalendar) {
    struct Case {
        const char* key;
        int days;
        std::optional<std::string> shifted;
    };
    for (const auto& c : std::vector<Case>{{"2024-02-28", 1, "2024-02-29"},
                                           {"2024-12-31", 1, "2025-01-01"},
                                           {"2025-03-01", -6, "2025-02-23"},
                                           {"2025-03-10", 0, "2025-03-10"},
                                           {"2025-3-10", 0, "2025-03-10"},
                                           {"not a day", -1, std::nullopt},
                                           {"", 1, std::nullopt}}) {
        EXPECT_EQ(TokensTodaySectionModel::shiftedDayKey(c.key, c.days), c.shifted) << c.key << " " << c.days;
    }
    EXPECT_EQ(keysOf(TokensTodaySectionModel::make(profileOf({}), "2025-03-02", "2025-03-02", averageOf(0))).front(),
              "2025-02-24");
}

}  // namespace
}  // namespace tallimo
