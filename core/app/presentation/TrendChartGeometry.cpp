/*
 * Turns plain numbers into chart geometry without painting anything. Values are cleaned and
 * clamped, spread over a plot rectangle as points, and joined by cubic pieces that stay between
 * their two end values. The rest picks round grid steps, label indices, the size of a mark and the
 * day under a pointer. The functions share no state, and each answers empty or degenerate input
 * with a defined result instead of dividing by zero.
 */
#include "core/app/presentation/TrendChartGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tallimo {

namespace {

// NaN and both infinities count as 0 here, as negative values do, so one bad sample cannot spoil a
// whole scale.
double clean(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

double sign(double value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

}  // namespace

ChartPoint ChartCubic::at(double t) const {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * start.x + b * control1.x + c * control2.x + d * end.x,
            a * start.y + b * control1.y + c * control2.y + d * end.y};
}

ChartRect TrendChartGeometry::plotArea(double width, double height) {
    const double w = std::max(0.0, width - 2 * kEdgeInset);
    const double h = std::max(0.0, height - kEdgeInset - kAxisLabelHeight);
    return {kEdgeInset, kEdgeInset, w, h};
}

// A peak of 8 gives 10, leaving a fifth of the height free above it. A peak of 0.004 would give
// 0.005 and is lifted to 0.01, so the result can always be divided by.
double TrendChartGeometry::valueScaleTop(std::optional<double> peak) {
    if (!peak) return 0.01;
    return std::max(clean(*peak) * 1.25, 0.01);
}

std::vector<ChartPoint> TrendChartGeometry::points(const std::vector<double>& values, const ChartRect& plot,
                                                   double top) {
    std::vector<ChartPoint> result;
    result.reserve(values.size());
    const double step = values.size() > 1 ? plot.width / static_cast<double>(values.size() - 1) : 0;
    const double scale = top > 0 ? plot.height / top : 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values above top are held at the top edge. With a top of 0 or less every value becomes 0
        // and the points lie on the bottom edge.
        const double value = std::min(clean(values[i]), top > 0 ? top : 0.0);
        result.push_back({plot.x + step * static_cast<double>(i), plot.bottom() - value * scale});
    }
    return result;
}

std::vector<ChartCubic> TrendChartGeometry::monotoneCurve(const std::vector<ChartPoint>& points) {
    const std::size_t n = points.size();
    if (n < 2) return {};
    std::vector<double> slopes(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double h = points[i + 1].x - points[i].x;
        slopes[i] = h != 0 ? (points[i + 1].y - points[i].y) / h : 0;
    }
    // Steffen's tangents: zero at a local extreme, never steeper than twice the gentler neighbour.
    std::vector<double> tangents(n, 0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = points[i].x - points[i - 1].x;
        const double h1 = points[i + 1].x - points[i].x;
        const double s0 = slopes[i - 1], s1 = slopes[i];
        const double p = (h0 + h1) != 0 ? (s0 * h1 + s1 * h0) / (h0 + h1) : 0;
        // Slopes of opposite sign cancel to 0, which flattens the curve at a peak or dip. With
        // equal spacing and slopes 1 and 3, p is 2, the smallest term is 1 and the tangent becomes
        // 2.
        tangents[i] = (sign(s0) + sign(s1)) * std::min({std::abs(s0), std::abs(s1), 0.5 * std::abs(p)});
    }
    if (n == 2) {
        tangents[0] = tangents[1] = slopes[0];
    } else {
        tangents[0] = (3 * slopes[0] - tangents[1]) / 2;
        tangents[n - 1] = (3 * slopes[n - 2] - tangents[n - 2]) / 2;
        // An end tangent against the slope would swing past the neighbouring value.
        if (sign(tangents[0]) != sign(slopes[0])) tangents[0] = 0;
        if (sign(tangents[n - 1]) != sign(slopes[n - 2])) tangents[n - 1] = 0;
    }
    std::vector<ChartCubic> result;
    result.reserve(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const ChartPoint a = points[i], b = points[i + 1];
        const double dx = (b.x - a.x) / 3;
        result.push_back({a, {a.x + dx, a.y + dx * tangents[i]}, {b.x - dx, b.y - dx * tangents[i + 1]}, b});
    }
    return result;
}

std::vector<double> TrendChartGeometry::gridValues(double top, int desiredCount) {
    if (!(top > 0) || !std::isfinite(top) || desiredCount < 1) return {0};
    const double rough = top / desiredCount;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        // For top 10 and three steps, rough is 3.33 and magnitude 1. Steps of 1 and 2 need 10 and
        // 5 intervals, 5 needs only 2, so the marks are 0, 5 and 10.
        step = factor * magnitude;
        if (top / step <= desiredCount) break;
    }
    std::vector<double> values;
    for (int i = 0;; ++i) {
        const double value = step * i;
        // The small tolerance keeps a mark that rounding has pushed a hair above top.
        if (value > top * (1 + 1e-9)) break;
        values.push_back(value);
    }
    return values;
}

double TrendChartGeometry::markDiameter(double area) { return area > 0 ? 2 * std::sqrt(area / std::numbers::pi) : 0; }

std::optional<std::size_t> TrendChartGeometry::dayAt(ChartPoint point, const ChartRect& plot, std::size_t count) {
    if (count == 0 || !plot.contains(point)) return std::nullopt;
    if (count == 1) return 0;
    const double step = plot.width / static_cast<double>(count - 1);
    if (!(step > 0)) return std::nullopt;
    const auto index = static_cast<std::size_t>(std::floor((point.x - plot.x) / step));
    return std::min(index, count - 1);
}

std::vector<std::size_t> TrendChartGeometry::labelIndices(std::size_t count, int desiredCount) {
    std::vector<std::size_t> result;
    if (count == 0 || desiredCount < 1) return result;
    if (count <= static_cast<std::size_t>(desiredCount)) {
        for (std::size_t i = 0; i < count; ++i) result.push_back(i);
        return result;
    }
    // This is (count - 1) / (desiredCount - 1) rounded up. Seven days with four labels give (6 +
    // 2) / 3 = 2, so indices 0, 2, 4 and 6.
    const std::size_t stride = (count - 1 + static_cast<std::size_t>(desiredCount) - 2) /
                               static_cast<std::size_t>(std::max(1, desiredCount - 1));
    for (std::size_t i = 0; i < count; i += std::max<std::size_t>(1, stride)) result.push_back(i);
    return result;
}

}  // namespace tallimo
