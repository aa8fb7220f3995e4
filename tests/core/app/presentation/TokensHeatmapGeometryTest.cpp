// The contributions grid as numbers: the cell size for an offered width, squares, ring and outline,
// month and weekday positions, the weekday column's texts, the colour steps, and which day a pointer
// hits (gaps belong to the square before them, days outside the range hit nothing), over an empty
// heatmap, one day, a year and damaged ranges.
#include "core/app/presentation/TokensHeatmapGeometry.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::profileOf;

TEST(TokensHeatmapGeometryTest, CellSizeFitsTheWidthBetweenFourAndTwelve) {
    struct Case {
        double width;
        int weeks;
        double cell;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& c : std::vector<Case>{{700, 53, (700.0 - 28 - 3 - 2 - 52 * 3) / 53},
                                           {2000, 53, 12},
                                           {200, 53, 4},
                                           {100, 0, 12},  // an empty heatmap counts as one column
                                           {20, 1, 4},
                                           {nan, 53, 4}}) {
        EXPECT_DOUBLE_EQ(TokensHeatmapGeometry::cellSizeFor(c.width, c.weeks, 28, 3), c.cell)
            << c.width << " for " << c.weeks;
    }
    // 53 weeks in 700 points: a canvas of 667 whose last ring ends exactly at the offered width.
    const TokensHeatmapGeometry geometry(700, 53);
    EXPECT_NEAR(geometry.cellSize(), 9.642, 0.001);
    EXPECT_NEAR(geometry.canvas().width, 667, 1e-9);
    EXPECT_NEAR(geometry.canvas().x + geometry.ring(52, 0).right(), 700, 1e-9);
    EXPECT_DOUBLE_EQ(geometry.canvas().x, 31);
    EXPECT_DOUBLE_EQ(geometry.canvas().y, 18);
    EXPECT_NEAR(geometry.canvas().height, 7 * geometry.cellSize() + 18, 1e-9);
    EXPECT_DOUBLE_EQ(geometry.legendTop(), geometry.canvas().bottom() + 4);
    // The tallest grid still fits the fixed height with its legend.
    EXPECT_LE(TokensHeatmapGeometry(5000, 1).legendTop() + 14, TokensHeatmapGeometry::kHeight);
}

TEST(TokensHeatmapGeometryTest, SquaresRingsOutlinesAndLabelsLineUp) {
    const TokensHeatmapGeometry geometry(2000, 10);  // 12-point cells, pitch 15
    EXPECT_EQ(geometry.square(0, 0), (ChartRect{0, 0, 12, 12}));
    EXPECT_EQ(geometry.square(2, 3), (ChartRect{30, 45, 12, 12}));
    EXPECT_EQ(geometry.ring(2, 3), (ChartRect{28, 43, 16, 16}));
    EXPECT_EQ(geometry.hoverOutline(2, 3), (ChartRect{29, 44, 14, 14}));
    EXPECT_DOUBLE_EQ(geometry.monthMarkX(0), 31);
    EXPECT_DOUBLE_EQ(geometry.monthMarkX(4), 31 + 60);
    EXPECT_EQ(geometry.weekdayLabel(2), (ChartRect{0, 18 + 30, 28, 12}));
    EXPECT_EQ(geometry.canvas().width, 10 * 12 + 9 * 3);
}

TEST(TokensHeatmapGeometryTest, WeekdayColumnStartsOnMondayAndNamesEveryOtherRow) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> column;
    };
    const std::vector<Case> cases = {
        {{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}, {"Mo", "", "We", "", "Fr", "", "Su"}},
        {{"So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."}, {"Mo", "", "Mi", "", "Fr", "", "So"}},
        {{"日", "月", "火", "水", "木", "金", "土"}, {"月", "", "水", "", "金", "", "日"}},
        {{"Sun", "Mon", "Tue"}, {"Mo", "", "Su", "", "", "", ""}},  // fewer names: blank rows
        {{}, {"", "", "", "", "", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(TokensHeatmapGeometry::weekdayColumn(c.names), c.column);
}

TEST(TokensHeatmapGeometryTest, LevelColoursStepFromPaleToDarkAndClamp) {
    struct Case {
        int level;
        std::uint32_t light;
        std::uint32_t dark;
    };
    for (const auto& c : std::vector<Case>{{-3, 0xE6E8EB, 0x2C3036},
                                           {0, 0xE6E8EB, 0x2C3036},
                                           {1, 0x9EC1E0, 0x1E3D5C},
                                           {2, 0x5B93C9, 0x245A86},
                                           {3, 0x2F6EAE, 0x3B82C4},
                                           {4, 0x1A4F86, 0x7EB6E8},
                                           {9, 0x1A4F86, 0x7EB6E8}}) {
        EXPECT_EQ(TokensHeatmapGeometry::levelColor(c.level, false), c.light) << c.level;
        EXPECT_EQ(TokensHeatmapGeometry::levelColor(c.level, true), c.dark) << c.level;
    }
}

TEST(TokensHeatmapGeometryTest, PointsHitInRangeDaysOnly) {
    // 2025-03-05 is a Wednesday and 2025-03-11 a Tuesday: two columns, the Monday and Tuesday of the
    // first and the days after the Tuesday in the second lie outside the range.
    const auto heatmap = TokensHeatmap::make(
        profileOf({day("2025-03-05", 10, 0, {}, 2), day("2025-03-11", 20, 0, {}, 9)}, {"2025-03-05", "2025-03-11"}),
        {});
    ASSERT_EQ(heatmap.weekCount, 2);
    const double cell = 10;
    struct Case {
        ChartPoint point;
        std::optional<std::string> date;
    };
    const std::vector<Case> cases = {
        {{1, 2 * 13 + 1}, "2025-03-05"},        // Wednesday's square
        {{11.5, 2 * 13 + 12.5}, "2025-03-05"},  // the gap right of and below it
        {{1, 1}, std::nullopt},                 // Monday before the range
        {{13 + 1, 1}, "2025-03-10"},            // next Monday
        {{13 + 1, 13 + 1}, "2025-03-11"},       // next Tuesday
        {{13 + 1, 2 * 13 + 1}, std::nullopt},   // after the range
        {{2 * 13 + 1, 1}, std::nullopt},        // beyond the last column
        {{1, 7 * 13 + 1}, std::nullopt},        // below Sunday
        {{-0.5, 1}, std::nullopt},
        {{1, -0.5}, std::nullopt},
        {{1e300, 1}, std::nullopt},
        {{std::numeric_limits<double>::quiet_NaN(), 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto index = TokensHeatmapGeometry::cellAt(heatmap, c.point, cell);
        EXPECT_EQ(index ? heatmap.cells[*index].date : std::nullopt, c.date) << c.point.x << "," << c.point.y;
    }
    EXPECT_EQ(TokensHeatmapGeometry::cellOf(heatmap, "2025-03-11"), 8u);
    EXPECT_EQ(TokensHeatmapGeometry::cellOf(heatmap, "2025-03-12"), std::nullopt);
    EXPECT_EQ(TokensHeatmapGeometry::cellOf(heatmap, std::nullopt), std::nullopt);
}

TEST(TokensHeatmapGeometryTest, EmptyAYearAndADamagedRange) {
    const TokensHeatmap empty = TokensHeatmap::make(profileOf({}), {});
    EXPECT_EQ(empty.weekCount, 0);
    EXPECT_EQ(TokensHeatmapGeometry::cellAt(empty, {1, 1}, 10), std::nullopt);
    EXPECT_EQ(TokensHeatmapGeometry(700, empty.weekCount).canvas().width, 12);

    const auto damaged = TokensHeatmap::make(profileOf({day("2025-13-45", 10)}, {"2025-03-10", "2025-03-01"}), {});
    EXPECT_EQ(damaged.weekCount, 0);

    // A year of the demo: every in-range day can be hit at the middle of its square.
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, Date{787000000});
    const auto year = TokensHeatmap::make(profile, {});
    ASSERT_GE(year.weekCount, 53);
    const TokensHeatmapGeometry geometry(700, year.weekCount);
    int hits = 0;
    for (std::size_t i = 0; i < year.cells.size(); ++i) {
        const auto& cell = year.cells[i];
        const auto square = geometry.square(cell.weekIndex, cell.weekday);
        const auto hit = TokensHeatmapGeometry::cellAt(
            year, {square.x + square.width / 2, square.y + square.height / 2}, geometry.cellSize());
        EXPECT_EQ(hit.has_value(), cell.isSelectable) << i;
        if (hit) {
            EXPECT_EQ(*hit, i);
            ++hits;
        }
    }
    EXPECT_GE(hits, 365);
}

}  // namespace
}  // namespace tallimo
