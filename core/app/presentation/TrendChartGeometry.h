#pragma once
// The geometry of our small line charts (the panel's cost trend, the tokens page's usage chart),
// kept apart from the painting so it can be checked as plain numbers: where each point sits in the
// plot area, the smooth monotone curve through the points (it never rises or dips between two points
// beyond them), the round value steps of the grid, the size of a point mark from its area, and which
// day a pointer position selects. Device-independent pixels, y growing downwards.
#include <cstddef>
#include <optional>
#include <vector>

namespace tallimo {

struct ChartPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct ChartRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    /// Left and top edges inside, right and bottom edges outside.
    bool contains(ChartPoint point) const {
        return point.x >= x && point.x < right() && point.y >= y && point.y < bottom();
    }
    bool operator==(const ChartRect&) const = default;
};

/// One cubic Bézier piece of a curve, from `start` to `end`.
struct ChartCubic {
    ChartPoint start;
    ChartPoint control1;
    ChartPoint control2;
    ChartPoint end;
    /// The point at parameter t (0…1).
    ChartPoint at(double t) const;
    bool operator==(const ChartCubic&) const = default;
};

class TrendChartGeometry {
public:
    TrendChartGeometry() = delete;

    /// The plot area of a chart `width` × `height`: inset so the largest point mark stays whole,
    /// with room for the date labels under it.
    static constexpr double kEdgeInset = 4;
    static constexpr double kAxisLabelHeight = 16;
    static ChartRect plotArea(double width, double height);

    /// The top of the value scale: the peak times 1.25, never below 0.01 (0.01 without a peak).
    static double valueScaleTop(std::optional<double> peak);

    /// Points of `values` spread evenly over `plot`, the first on its left edge and the last on its
    /// right edge (a single value sits on the left edge); value 0 on the bottom edge, `top` on the
    /// top edge. Negative and NaN values count as 0.
    static std::vector<ChartPoint> points(const std::vector<double>& values, const ChartRect& plot, double top);

    /// The monotone cubic curve through `points` (x strictly rising): tangents after Steffen, so
    /// every piece stays between the values of its two ends. One piece fewer than points; none for
    /// fewer than two points.
    static std::vector<ChartCubic> monotoneCurve(const std::vector<ChartPoint>& points);

    /// Round grid values from 0 up to at most `top`, about `desiredCount` steps (1, 2 or 5 times a
    /// power of ten apart).
    static std::vector<double> gridValues(double top, int desiredCount);

    /// The diameter of a circular mark whose area is `area` square points (30 -> 6.18, 8 -> 3.19).
    static double markDiameter(double area);

    /// The index of the day a pointer at `point` selects among `count` evenly spread days in `plot`:
    /// the day that contains the pointer, so between two points the earlier one. Nothing outside the
    /// plot area or without days.
    static std::optional<std::size_t> dayAt(ChartPoint point, const ChartRect& plot, std::size_t count);

    /// The indices that get a date label: about `desiredCount` spread evenly, first and last included
    /// when there is room.
    static std::vector<std::size_t> labelIndices(std::size_t count, int desiredCount);
};

}  // namespace tallimo
