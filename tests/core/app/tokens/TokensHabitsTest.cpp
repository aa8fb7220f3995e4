/*
 * Checks how daily token counts are summed into seven weekday slots, Sunday first, and how the top
 * weekday and biggest day are picked. Without a day that has both a parseable date and a positive
 * count, there is no result.
 */
#include "core/app/tokens/TokensHabits.h"

#include <gtest/gtest.h>

#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;

TEST(TokensHabitsTest, WeekdayTotalsTopWeekdayAndBiggestDay) {
    const auto habits = TokensHabits::make({day("2025-03-02", 100), day("2025-03-03", 100)});
    ASSERT_TRUE(habits);
    EXPECT_EQ(habits->weekdayTokens, (std::array<double, 7>{100, 100, 0, 0, 0, 0, 0}));
    EXPECT_EQ(habits->topWeekday, 0);  // Sunday wins the tie
    // Equal days go to the earlier date.
    EXPECT_EQ(habits->biggestDay.date, "2025-03-02");

    const auto mixed = TokensHabits::make(
        {day("2025-03-08", 10), day("2025-03-15", 30), day("junk", 500), day("2025-03-04", 25), day("2025-03-05", -3)});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->weekdayTokens[6], 40);  // two Saturdays
    // Saturday wins with 10 + 30 = 40 against Tuesday's 25.
    EXPECT_EQ(mixed->topWeekday, 6);
    EXPECT_EQ(mixed->biggestDay.date, "2025-03-15");  // the unparseable day does not count
}

TEST(TokensHabitsTest, NoHabitsWithoutCountedDays) {
    EXPECT_FALSE(TokensHabits::make({}));
    EXPECT_FALSE(TokensHabits::make({day("2025-03-02", 0), day("2025-03-03", -5)}));
    EXPECT_FALSE(TokensHabits::make({day("junk", 100), day("", 5)}));
}

}  // namespace
}  // namespace tallimo
