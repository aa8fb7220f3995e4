// The habits section's figures, from a profile through the derived habits: the busiest weekday and
// its share, the biggest day, and the weekday bars read Monday to Sunday.
#include "core/app/presentation/TokensHabitsFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::profileOf;

std::optional<TokensHabitsFigures> figuresOf(const TokensProfile& profile) {
    const auto derived = TokensProfileDerived::make(profile, "2025-03-10", {});
    if (!derived.habits) return std::nullopt;
    return TokensHabitsFigures::make(*derived.habits, "en_US", "en_US");
}

// A year of days ending on Monday 2025-03-10; Wednesdays carry the most.
TokensProfile habitsYearProfile() {
    std::vector<TokensProfile::Day> days;
    const auto keys = tokensDayKeys(std::string("2024-03-11"), "2025-03-10");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int weekday = *tokensWeekdayIndex(keys[i]);
        days.push_back(day(keys[i], weekday == 3 ? 3000 : 1000, 1));
    }
    days[100].totals.tokens = 50000;  // the biggest day
    days[100].totals.cost = 12.5;
    return profileOf(std::move(days), {"2024-03-11", "2025-03-10"});
}

TEST(TokensHabitsFiguresTest, RangesFromNothingToAYearAndADamagedProfile) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TokensProfile profile;
        bool shows;
        int topWeekday;
        double topShare;
        std::string biggestDay;
    };
    const std::vector<Case> cases = {
        {"no days", profileOf({}, {"2025-03-01", "2025-03-10"}), false, 0, 0, ""},
        {"days without tokens",
         profileOf({day("2025-03-05", 0, 2), day("2025-03-06", -40)}, {"2025-03-01", "2025-03-10"}), false, 0, 0, ""},
        {"days outside the range", profileOf({day("2025-02-01", 500)}, {"2025-03-01", "2025-03-10"}), false, 0, 0, ""},
        {"one day", profileOf({day("2025-03-05", 1200, 3.5)}, {"2025-03-01", "2025-03-10"}), true, 3, 1, "2025-03-05"},
        {"a year", habitsYearProfile(), true, 3, 0, "2024-06-19"},
        // Unreadable dates, negative, missing and endless counts: only readable days with tokens count.
        {"damaged",
         profileOf({day("2025-03-0x", 9000), day("", 9000), day("2025-03-04", nan), day("2025-03-06", -5000),
                    day("2025-03-07", inf, 1), day("2025-03-08", 100, 0.5)},
                   {"", "2025-03-10"}),
         true, 5, 0, "2025-03-07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = figuresOf(c.profile);
        ASSERT_EQ(figures.has_value(), c.shows);
        if (!figures) continue;
        EXPECT_EQ(figures->topWeekday, c.topWeekday);
        if (c.topShare > 0) {
            EXPECT_DOUBLE_EQ(figures->topShare, c.topShare);
        }
        EXPECT_TRUE(std::isfinite(figures->topShare));
        EXPECT_EQ(figures->biggestDayKey, c.biggestDay);
        // Monday to Sunday; only the top weekday is marked; every bar stands inside its area.
        std::vector<int> order;
        int tops = 0;
        for (const auto& bar : figures->bars) {
            order.push_back(bar.weekday);
            tops += bar.isTop;
            EXPECT_TRUE(bar.height >= 1 && bar.height <= TokensHabitsFigures::kBarAreaHeight) << bar.height;
            if (bar.isTop) {
                EXPECT_DOUBLE_EQ(bar.height, TokensHabitsFigures::kBarAreaHeight);
            }
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 0}));
        EXPECT_EQ(tops, 1);
    }
}

TEST(TokensHabitsFiguresTest, OneDayReadsAsItsWeekdaysWholeShare) {
    const auto figures = figuresOf(profileOf({day("2025-03-05", 1200, 3.5)}, {"2025-03-01", "2025-03-10"}));
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->topDetail, "1.2K tokens · " + formatPercent(1, 0) + " of total");
    EXPECT_EQ(figures->biggestValue, "1.2K tokens");
    EXPECT_EQ(figures->biggestCost, "$3.5");
    EXPECT_EQ(figures->bars[2].countText, "1.2K");  // Wednesday, third from Monday
    EXPECT_EQ(figures->bars[0].countText, "0");
    EXPECT_DOUBLE_EQ(figures->bars[0].height, 1);  // no tokens: a one-point stub
}

TEST(TokensHabitsFiguresTest, TiesGoToTheEarlierWeekdayAndSharesRoundToWholePercents) {
    TokensHabits habits;
    habits.weekdayTokens = {300, 300, 300, 0, 0, 0, 0.5};  // Sunday, Monday and Tuesday tie
    habits.topWeekday = 0;
    habits.biggestDay = day("2025-03-09", 300, 1);
    const auto figures = TokensHabitsFigures::make(habits, "en_US", "en_US");
    // Sunday wins the tie though it is drawn last.
    EXPECT_TRUE(figures.bars[6].isTop);
    EXPECT_EQ(figures.bars[6].weekday, 0);
    EXPECT_FALSE(figures.bars[0].isTop);
    EXPECT_NEAR(figures.topShare, 300 / 900.5, 1e-12);
    EXPECT_EQ(figures.topDetail, "300 tokens · " + formatPercent(1.0 / 3, 0) + " of total");
    EXPECT_EQ(formatPercent(1.0 / 3, 0), formatPercent(0.33, 0));  // a third has no fraction digits
    // Bar heights: proportional, at least 4 for any tokens, 1 for none.
    EXPECT_DOUBLE_EQ(figures.bars[5].height, 4);  // Saturday's half a token
    EXPECT_DOUBLE_EQ(figures.bars[2].height, 1);  // Wednesday: none
    EXPECT_DOUBLE_EQ(TokensHabitsFigures::barHeight(150, 300), 44);
    EXPECT_DOUBLE_EQ(TokensHabitsFigures::barHeight(0.2, 1), 17.6);
}

}  // namespace
}  // namespace tallimo
