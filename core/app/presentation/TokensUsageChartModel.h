#pragma once
// What the tokens page's usage chart draws: the window of the chosen range, the stacked daily series
// of the chosen metric (narrowed to one agent on request), its bars in day slots (day i spans i to
// i + 1 on the x axis), the 30-day average points when the window is long enough to smooth, the
// three dated x marks, the rounded value axis, and where all of that lands in a plot area.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/TrendChartGeometry.h"
#include "core/app/tokens/TokensAnalysisRange.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensUsageSeries.h"

namespace tallimo {

/// The chart's own choices; they outlive the page's rebuilds.
struct TokensUsageChartState {
    TokensAnalysisRange range = TokensAnalysisRange::month;
    TokensUsageSeries::Metric metric = TokensUsageSeries::Metric::cost;
    /// The user wants the 30-day average (shown only for windows longer than 30 days).
    bool averaged = true;
    /// Empty: every agent.
    std::string providerID;
    bool operator==(const TokensUsageChartState&) const = default;
};

struct TokensUsageChartModel {
    /// Agents drawn by name before the rest are folded into one segment.
    static constexpr int kSeriesLimit = 6;

    struct Bar {
        std::string id;  // "<day index>-<series>"
        std::string series;
        double x0 = 0;
        double x1 = 0;
        double y0 = 0;
        double y1 = 0;
        bool operator==(const Bar&) const = default;
    };

    struct AveragePoint {
        double x = 0;  // the centre of its day slot
        double value = 0;
        bool operator==(const AveragePoint&) const = default;
    };

    TokensProfile::DateRange window;
    TokensUsageSeries series;
    bool showsSmoothing = false;
    bool showsAverage = false;
    std::vector<Bar> bars;
    std::vector<AveragePoint> averagePoints;
    /// The top of the value axis and its marks (0 first), rounded like a chart's automatic scale.
    double valueTop = 1;
    std::vector<double> valueMarks;

    bool operator==(const TokensUsageChartModel&) const = default;

    /// The window a range's chart covers: the analysed profile's display range.
    static TokensProfile::DateRange chartWindow(const TokensProfile& analysed);
    static std::map<TokensAnalysisRange, TokensProfile::DateRange> chartWindows(
        const std::map<TokensAnalysisRange, TokensProfile>& analyses);

    /// The chart of `profile` for `state`; a range missing from `windows` is analysed on the spot.
    static TokensUsageChartModel make(const TokensProfile& profile,
                                      const std::map<TokensAnalysisRange, TokensProfile::DateRange>& windows,
                                      const TokensUsageChartState& state);
    /// Bars of a chart of `dateCount` days: inset 0.12 on each side up to 90 days, touching beyond.
    static std::vector<Bar> makeBars(const std::vector<TokensUsageSeries::Sample>& samples, std::size_t dateCount);
    static std::vector<AveragePoint> makeAveragePoints(const std::vector<std::optional<double>>& average);

    double barOpacity() const { return showsAverage ? 0.4 : 1; }
    double dayDomain() const;
    /// The x values that get a date: the first, middle and last day's centre; none without days.
    static std::vector<double> dayMarks(std::size_t count);
    /// The day a mark names, nothing outside the days.
    static std::optional<std::size_t> markDay(double mark, std::size_t count);
    /// The top of the axis for values up to `peak` and its round marks (about three steps).
    static std::pair<double, std::vector<double>> valueAxis(double peak);

    std::optional<std::string> dayKey(std::size_t index) const;
    std::optional<std::size_t> dayIndex(const std::string& key) const;

    /// The plot inside a chart `width` × `height` whose value labels need `leadingLabelWidth`.
    static ChartRect plotArea(double width, double height, double leadingLabelWidth);
    ChartRect barRect(const Bar& bar, const ChartRect& plot) const;
    ChartPoint position(double x, double value, const ChartRect& plot) const;
    /// The day slot under `point`; nothing outside the plot or the days.
    std::optional<std::size_t> dayAt(ChartPoint point, const ChartRect& plot) const;
};

}  // namespace tallimo
