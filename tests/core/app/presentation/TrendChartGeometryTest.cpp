/*
 * Checks the geometry behind a trend chart: values become points in a plot rectangle, points
 * become curve pieces, and separate helpers give the scale, grid values, mark sizes, the day under
 * the pointer and the labelled dates. The curve tests run valueScaleTop, points and monotoneCurve
 * in that order, since each takes the result of the one before. A larger value has a smaller y, so
 * a comparison of coordinates reads the opposite way from a comparison of values. The tests keep
 * their data local and share no state.
 */
#include "core/app/presentation/TrendChartGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallimo {
namespace {

// Samples every piece densely; each sample must lie between the values of its piece's ends, and
// x must only move forward.
void expectMonotonePieces(const std::vector<ChartPoint>& points, const std::string& label) {
    const auto curve = TrendChartGeometry::monotoneCurve(points);
    // n points give n - 1 pieces, and fewer than two give none. The size is unsigned, so without
    // the condition an empty input would wrap around instead of giving 0. A wrong count ends the
    // helper here, because the loop reads points[i + 1] for every piece.
    ASSERT_EQ(curve.size(), points.size() < 2 ? 0 : points.size() - 1) << label;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        EXPECT_EQ(curve[i].start, points[i]) << label;
        EXPECT_EQ(curve[i].end, points[i + 1]) << label;
        // On a flat piece low and high would be the same number, so the slack on both sides keeps
        // a rounding error in the last digits from failing it.
        const double low = std::min(points[i].y, points[i + 1].y) - 1e-9;
        const double high = std::max(points[i].y, points[i + 1].y) + 1e-9;
        // This compares coordinates: a rising y is a falling value. Equal ends count as rising,
        // and the low and high bounds then hold the piece flat.
        const bool rising = points[i + 1].y >= points[i].y;
        double previousX = points[i].x, previousY = points[i].y;
        // Step 0 is left out because previousX and previousY already start at the piece's start.
        // Step 64 gives exactly 1, the piece's end.
        for (int step = 1; step <= 64; ++step) {
            const ChartPoint p = curve[i].at(step / 64.0);
            EXPECT_GE(p.y, low) << label << " piece " << i << " step " << step;
            EXPECT_LE(p.y, high) << label << " piece " << i << " step " << step;
            EXPECT_GE(p.x, previousX - 1e-9) << label;
            if (rising)
                EXPECT_GE(p.y, previousY - 1e-9) << label << " piece " << i;
            else
                EXPECT_LE(p.y, previousY + 1e-9) << label << " piece " << i;
            previousX = p.x;
            previousY = p.y;
        }
    }
}

TEST(TrendChartGeometryTest, TheCurveIsMonotoneBetweenPointsAndNeverOvershoots) {
    const ChartRect plot{4, 4, 300, 90};
    struct Case {
        const char* label;
        std::vector<double> values;
    };
    for (const auto& c : std::vector<Case>{
             {"a lone spike", {0, 0, 0, 12, 0, 0, 0}},
             {"steps", {1, 1, 5, 5, 5, 9, 9}},
             {"zig-zag", {3, 9, 1, 8, 2, 7, 0}},
             {"rising", {0, 1, 2, 4, 8, 16, 32}},
             {"a plateau then a cliff", {10, 10, 10, 10, 0, 0, 10}},
             {"two points", {2, 7}},
             {"all zero", {0, 0, 0, 0, 0, 0, 0}},
         }) {
        // max_element is dereferenced, so each case needs at least one value. The spike of 12 gets
        // a scale top of 15; the all-zero row gets 0.01.
        const double top = TrendChartGeometry::valueScaleTop(*std::max_element(c.values.begin(), c.values.end()));
        expectMonotonePieces(TrendChartGeometry::points(c.values, plot, top), c.label);
    }
}

TEST(TrendChartGeometryTest, ThePeakStaysTheHighestPointOfTheCurve) {
    const ChartRect plot{0, 0, 600, 100};
    // The 9.5 right after the peak is the hard spot: a smooth curve that still had a slope at the
    // 10 would bulge above it before coming down.
    const std::vector<double> values{1, 3, 2, 10, 9.5, 4, 0};
    const auto points = TrendChartGeometry::points(values, plot, TrendChartGeometry::valueScaleTop(10));
    double highest = std::numeric_limits<double>::max();  // y grows downwards
    for (const auto& piece : TrendChartGeometry::monotoneCurve(points)) {
        // Both ends of each piece are sampled, so the peak's own point is among them and highest
        // can match it exactly.
        for (int step = 0; step <= 100; ++step) highest = std::min(highest, piece.at(step / 100.0).y);
    }
    EXPECT_NEAR(highest, points[3].y, 1e-9);
    // The peak's value is at 80 % of the height: the scale ends at 1.25 times the peak.
    EXPECT_NEAR(points[3].y, 20, 1e-9);
}

TEST(TrendChartGeometryTest, PointsSpreadOverThePlotAndBadValuesCountAsZero) {
    const ChartRect plot{4, 4, 300, 90};
    // The plot runs from x 4 to 304 and from y 4 to 94. The negative value and the NaN land on the
    // bottom edge at 94; 5 is half of the top value 10, so it sits at 94 - 45 = 49.
    const auto points = TrendChartGeometry::points({-3, std::nan(""), 5}, plot, 10);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (ChartPoint{4, 94}));
    EXPECT_EQ(points[1], (ChartPoint{154, 94}));
    EXPECT_EQ(points[2], (ChartPoint{304, 49}));
    // One point sits on the left edge and makes no curve; none make nothing.
    const auto single = TrendChartGeometry::points({5}, plot, 10);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_DOUBLE_EQ(single[0].x, 4);
    EXPECT_TRUE(TrendChartGeometry::monotoneCurve(single).empty());
    EXPECT_TRUE(TrendChartGeometry::points({}, plot, 10).empty());
    EXPECT_TRUE(TrendChartGeometry::monotoneCurve({}).empty());
}

TEST(TrendChartGeometryTest, TheValueScaleNeverCollapses) {
    // No value, zero and NaN give 0.01, so a scale always keeps some height. A real peak gets a
    // quarter more: 8 * 1.25 = 10.
    EXPECT_DOUBLE_EQ(TrendChartGeometry::valueScaleTop(std::nullopt), 0.01);
    EXPECT_DOUBLE_EQ(TrendChartGeometry::valueScaleTop(0), 0.01);
    EXPECT_DOUBLE_EQ(TrendChartGeometry::valueScaleTop(8), 10);
    EXPECT_DOUBLE_EQ(TrendChartGeometry::valueScaleTop(std::nan("")), 0.01);
    struct Case {
        double top;
        int count;
        std::vector<double> expected;
    };
    // The count is a limit, not a promise. With 37.5 the step is 20, and a third line at 40 would
    // lie above the top; a top of 0 leaves only the zero line.
    for (const auto& c :
         {Case{10, 3, {0, 5, 10}}, Case{0.01, 3, {0, 0.005, 0.01}}, Case{37.5, 3, {0, 20}}, Case{0, 3, {0}}}) {
        const auto values = TrendChartGeometry::gridValues(c.top, c.count);
        ASSERT_EQ(values.size(), c.expected.size()) << c.top;
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-12) << c.top;
    }
}

TEST(TrendChartGeometryTest, MarkSizesComeFromTheirArea) {
    // The argument is the area of a circle: 2 * sqrt(30 / pi) is about 6.18. An area of 8 gives
    // about 3.19.
    EXPECT_NEAR(TrendChartGeometry::markDiameter(30), 6.18, 0.01);
    EXPECT_NEAR(TrendChartGeometry::markDiameter(8), 3.19, 0.01);
    EXPECT_DOUBLE_EQ(TrendChartGeometry::markDiameter(0), 0);
}

TEST(TrendChartGeometryTest, HoverSelectsTheDayThatContainsThePointer) {
    const ChartRect plot{4, 4, 300, 90};  // seven days 50 apart: x = 4, 54, …, 304
    struct Case {
        double x, y;
        std::size_t count;
        std::optional<std::size_t> expected;
    };
    // A day reaches from its own point up to the next one: x = 100 is 96 from the left edge, and
    // 96 / 50 = 1.92 is cut to 1. The seventh point lies on the right edge, which is outside, so
    // the last day that can be hit is 5.
    for (const auto& c : {
             Case{4, 4, 7, 0},      // the left and top edges are inside
             Case{53.9, 50, 7, 0},  // just before the second point: still the first day
             Case{100, 50, 7, 1},   // nearer to the third point, yet the second day
             Case{54, 50, 7, 1},
             Case{303.9, 93.9, 7, 5},  // the right and bottom edges are outside
             Case{304, 50, 7, std::nullopt},
             Case{100, 94, 7, std::nullopt},  // over the date labels
             Case{2, 50, 7, std::nullopt},
             Case{150, 50, 1, 0},  // one day: anywhere in the plot is that day
             Case{150, 50, 0, std::nullopt},
         }) {
        EXPECT_EQ(TrendChartGeometry::dayAt({c.x, c.y}, plot, c.count), c.expected) << c.x << "," << c.y;
    }
}

TEST(TrendChartGeometryTest, AboutFourDatesAreLabelled) {
    // Seven days are labelled in steps of 2. Thirty need steps of 10, which leaves three labels
    // and none on the last day; with fewer days than labels each day gets one.
    EXPECT_EQ(TrendChartGeometry::labelIndices(7, 4), (std::vector<std::size_t>{0, 2, 4, 6}));
    EXPECT_EQ(TrendChartGeometry::labelIndices(3, 4), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(TrendChartGeometry::labelIndices(30, 4), (std::vector<std::size_t>{0, 10, 20}));
    EXPECT_TRUE(TrendChartGeometry::labelIndices(0, 4).empty());
}

}  // namespace
}  // namespace tallimo
