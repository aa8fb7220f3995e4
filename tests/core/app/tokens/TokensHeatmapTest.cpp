/*
 * Checks how a profile's days are laid out as a grid with one column per week and seven rows,
 * Monday first. Cells are stored column by column, so a cell's index is its week times 7 plus its
 * row. The grid is filled up to whole weeks, and cells outside the range carry no date.
 * TokensHeatmap::make also returns month marks, which spacedMonthMarks then thins out. The last
 * test holds the heatmap, the insights and the day key lists to one common limit on days.
 */
#include "core/app/tokens/TokensHeatmap.h"

#include <gtest/gtest.h>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensInsights.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::profileOf;

// Titles are looked up by month, January first, so the order matters, and a month beyond the end
// of the list gets no mark.
const std::vector<std::string> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Fills only the first of the two ranges that profileOf takes, so the grid's ends come from start
// and end.
TokensProfile rangeProfile(std::vector<TokensProfile::Day> days, std::string start, std::string end) {
    return profileOf(std::move(days), {std::move(start), std::move(end)}, {}, TokensProfilePeriod::week);
}

TEST(TokensHeatmapTest, NothingToLayOutGivesTheEmptyHeatmap) {
    // Three inputs lead here: no days and no range, an end before its start, and a start that does
    // not parse.
    EXPECT_EQ(TokensHeatmap::make(profileOf({}), kMonths), TokensHeatmap{});
    EXPECT_EQ(TokensHeatmap::make(rangeProfile({}, "2025-03-08", "2025-03-07"), kMonths), TokensHeatmap{});
    EXPECT_EQ(TokensHeatmap::make(rangeProfile({}, "junk", "2025-03-07"), kMonths), TokensHeatmap{});
}

TEST(TokensHeatmapTest, OneDayRangeOnAWednesday) {
    const auto heatmap = TokensHeatmap::make(rangeProfile({}, "2025-03-12", "2025-03-12"), kMonths);
    EXPECT_EQ(heatmap.weekCount, 1);
    ASSERT_EQ(heatmap.cells.size(), 7u);
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        const auto& cell = heatmap.cells[static_cast<std::size_t>(row)];
        EXPECT_EQ(cell.weekday, row);
        EXPECT_EQ(cell.weekIndex, 0);
        // Row 2 is Wednesday because rows count from Monday, unlike tokensWeekdayIndex, which
        // counts from Sunday.
        EXPECT_EQ(cell.isSelectable, row == 2);
        EXPECT_EQ(cell.date.has_value(), row == 2);
        EXPECT_EQ(cell.intensity, 0);
        EXPECT_EQ(cell.tokens, 0);
    }
    EXPECT_EQ(heatmap.cells[2].date, "2025-03-12");
    EXPECT_EQ(heatmap.cells[2].id(), "0-2");
    EXPECT_EQ(heatmap.monthMarks, (std::vector<TokensHeatmap::MonthMark>{{0, "Mar"}}));
}

TEST(TokensHeatmapTest, AYearGridWithMonthMarks) {
    const auto heatmap = TokensHeatmap::make(rangeProfile({}, "2025-01-01", "2025-12-31"), kMonths);
    // 1 January 2025 is a Wednesday, so two blank cells come first. 2 + 365 = 367 cells fill up to
    // 53 weeks, or 371 cells, and the last day lands at index 366.
    EXPECT_EQ(heatmap.weekCount, 53);
    ASSERT_EQ(heatmap.cells.size(), 371u);
    EXPECT_FALSE(heatmap.cells[0].date);  // Monday 30 December 2024
    EXPECT_FALSE(heatmap.cells[1].date);
    EXPECT_EQ(heatmap.cells[2].date, "2025-01-01");
    EXPECT_EQ(heatmap.cells[366].date, "2025-12-31");
    for (std::size_t i = 367; i < 371; ++i) EXPECT_FALSE(heatmap.cells[i].date) << i;
    ASSERT_GE(heatmap.monthMarks.size(), 3u);
    // A mark takes the month of its column's Monday: column 0 starts on 30 December, column 1 on 6
    // January and column 5 on 3 February. December 2024 plus the twelve months of 2025 make 13
    // marks.
    EXPECT_EQ(heatmap.monthMarks[0], (TokensHeatmap::MonthMark{0, "Dec"}));
    EXPECT_EQ(heatmap.monthMarks[1], (TokensHeatmap::MonthMark{1, "Jan"}));
    EXPECT_EQ(heatmap.monthMarks[2], (TokensHeatmap::MonthMark{5, "Feb"}));
    EXPECT_EQ(heatmap.monthMarks.size(), 13u);
    const auto spaced = TokensHeatmap::spacedMonthMarks(heatmap.monthMarks);
    EXPECT_EQ(spaced[0].title, "Dec");
    // January sits only one column after December and is dropped, while February is five columns
    // away and stays.
    EXPECT_EQ(spaced[1].title, "Feb");

    // Without a December title, the column of a December Monday gets no mark.
    const auto eleven = std::vector<std::string>(kMonths.begin(), kMonths.end() - 1);
    const auto withoutDecember = TokensHeatmap::make(rangeProfile({}, "2025-01-01", "2025-12-31"), eleven);
    EXPECT_EQ(withoutDecember.monthMarks.front(), (TokensHeatmap::MonthMark{1, "Jan"}));
    // Both December marks are gone, 13 - 2 = 11.
    EXPECT_EQ(withoutDecember.monthMarks.size(), 11u);
}

TEST(TokensHeatmapTest, CellsTakeTheServiceIntensityAndTokens) {
    // Levels are held to 0 through 4, so 7 becomes 4 and -1 becomes 0. Activity depends on tokens
    // and not on the level: 11 March has level 0 but 5 tokens and counts as active.
    const auto heatmap = TokensHeatmap::make(
        rangeProfile({day("2025-03-10", 50, 0, {}, 7), day("2025-03-11", 5, 0, {}, -1), day("2025-03-12", 0, 0, {}, 2),
                      day("2025-03-13", 9, 0, {}, 1), day("2025-03-13", 99, 0, {}, 4), day("2025-03-09", 77, 0, {}, 3)},
                     "2025-03-10", "2025-03-16"),
        kMonths);
    ASSERT_EQ(heatmap.cells.size(), 7u);
    EXPECT_EQ(heatmap.cells[0].intensity, 4);
    EXPECT_EQ(heatmap.cells[0].tokens, 50);
    EXPECT_EQ(heatmap.cells[1].intensity, 0);
    // A day with a zero-token contribution keeps its level but is not active.
    EXPECT_EQ(heatmap.cells[2].intensity, 2);
    EXPECT_TRUE(heatmap.cells[2].isSelectable);
    // The first of two entries of one date wins.
    EXPECT_EQ(heatmap.cells[3].tokens, 9);
    EXPECT_EQ(heatmap.activeDays, 3);  // 9 March lies outside the range
}

TEST(TokensHeatmapTest, RangeFallsBackToTheContributions) {
    // With no range given, the grid runs from the earliest to the latest contribution, whatever
    // their order. Monday 3 March to Wednesday 12 March touches two weeks.
    const auto heatmap = TokensHeatmap::make(
        profileOf({day("2025-03-12", 1), day("2025-03-03", 1)}, {}, {}, TokensProfilePeriod::week), kMonths);
    EXPECT_EQ(heatmap.weekCount, 2);
    EXPECT_EQ(heatmap.activeDays, 2);
}

TEST(TokensHeatmapTest, SpacedMarksMeasureFromTheLastKeptMark) {
    // A gap of 2 columns is too small and one of 4 is enough. Column 4 stays because it is
    // measured from column 0; measured from the dropped column 2 it would be lost too.
    const std::vector<TokensHeatmap::MonthMark> marks = {{0, "a"}, {2, "b"}, {4, "c"}, {8, "d"}, {10, "e"}};
    const auto kept = TokensHeatmap::spacedMonthMarks(marks);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].weekIndex, 0);
    EXPECT_EQ(kept[1].weekIndex, 4);
    EXPECT_EQ(kept[2].weekIndex, 8);
    EXPECT_EQ(TokensHeatmap::spacedMonthMarks({{1, "x"}}).size(), 1u);
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

// A damaged reply or cache claiming a range of two thousand years must not make every launch walk
// (and allocate) three quarters of a million days; the most recent span is analysed instead.
TEST(TokensHeatmapTest, ImplausiblyLongRangesAreCutToTheMostRecentSpan) {
    const auto profile = testing::profileOf({testing::day("2026-12-01", 500)}, {"0001-01-01", "2026-12-01"}, {},
                                            TokensProfilePeriod::week);
    const auto heatmap = TokensHeatmap::make(profile, kMonths);
    // The extra 2 leaves room for a partly filled week at each end. The lower bound below makes
    // sure that the cut still keeps many decades.
    EXPECT_LE(heatmap.weekCount, kTokensMaxAnalysedDays / 7 + 2);
    EXPECT_GT(heatmap.weekCount, 5000);

    const auto insights = TokensInsights::make(profile, "2026-12-01");
    EXPECT_EQ(insights.rangeDays, kTokensMaxAnalysedDays);
    EXPECT_EQ(insights.activeDays, 1);

    const auto keys = tokensDayKeys(std::string("0001-01-01"), "2026-12-01");
    ASSERT_EQ(static_cast<std::int64_t>(keys.size()), kTokensMaxAnalysedDays);
    // The cut removes the oldest days, so the list must still end at the requested day.
    EXPECT_EQ(keys.back(), "2026-12-01");
}

}  // namespace
}  // namespace tallimo
