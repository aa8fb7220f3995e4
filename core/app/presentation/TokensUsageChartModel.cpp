/*
 * Prepares the usage chart's data and converts between days, values and points on screen. make
 * picks the window, builds the series for the chosen metric and agent, derives bars and average
 * points from it, and fits the value axis to the highest of them. On the horizontal axis day i
 * covers i to i + 1, a convention shared by the bars, the marks, position and dayAt, so they must
 * change together.
 */
#include "core/app/presentation/TokensUsageChartModel.h"

#include <algorithm>
#include <cmath>

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

// Used both for the prepared windows and for make's fallback, so the two agree on the days shown.
TokensProfile::DateRange TokensUsageChartModel::chartWindow(const TokensProfile& analysed) {
    return analysed.displayRange();
}

std::map<TokensAnalysisRange, TokensProfile::DateRange> TokensUsageChartModel::chartWindows(
    const std::map<TokensAnalysisRange, TokensProfile>& analyses) {
    std::map<TokensAnalysisRange, TokensProfile::DateRange> windows;
    for (const auto& [range, analysed] : analyses) windows.emplace(range, chartWindow(analysed));
    return windows;
}

std::vector<TokensUsageChartModel::Bar> TokensUsageChartModel::makeBars(
    const std::vector<TokensUsageSeries::Sample>& samples, std::size_t dateCount) {
    // Up to 90 days, each bar leaves 0.12 of a day free on both sides: day 4 runs from 4.12 to
    // 4.88. Beyond that the bars fill their days.
    const double inset = dateCount <= 90 ? 0.12 : 0;
    std::vector<Bar> bars;
    bars.reserve(samples.size());
    for (const auto& sample : samples) {
        bars.push_back(Bar{sample.id(), sample.series, sample.dayIndex + inset, sample.dayIndex + 1 - inset,
                           sample.base, sample.base + sample.value});
    }
    return bars;
}

std::vector<TokensUsageChartModel::AveragePoint> TokensUsageChartModel::makeAveragePoints(
    const std::vector<std::optional<double>>& average) {
    std::vector<AveragePoint> points;
    for (std::size_t i = 0; i < average.size(); ++i) {
        // Days without an average get no point, but the others keep their own index: entry 3 sits
        // at 3.5, the middle of its day.
        if (average[i]) points.push_back(AveragePoint{static_cast<double>(i) + 0.5, *average[i]});
    }
    return points;
}

std::pair<double, std::vector<double>> TokensUsageChartModel::valueAxis(double peak) {
    // Written as a negation so that an undefined peak lands here too. The top of 1 keeps position
    // from dividing by zero.
    if (!(peak > 0) || !std::isfinite(peak)) return {1, {0, 0.5, 1}};
    const auto rough = TrendChartGeometry::gridValues(peak, 3);
    const double step = rough.size() > 1 ? rough[1] - rough[0] : peak;
    // Rounds up to whole steps so the top mark is not below the peak: a peak of 70 with a step of
    // 20 gives 4 steps and a top of 80. The 1e-9 stops a rounding error from adding a step when
    // the peak is already a whole number of them.
    const auto steps = static_cast<int>(std::ceil(peak / step - 1e-9));
    std::vector<double> marks;
    for (int i = 0; i <= steps; ++i) marks.push_back(step * i);
    return {step * steps, marks};
}

TokensUsageChartModel TokensUsageChartModel::make(
    const TokensProfile& profile, const std::map<TokensAnalysisRange, TokensProfile::DateRange>& windows,
    const TokensUsageChartState& state) {
    TokensUsageChartModel model;
    const auto found = windows.find(state.range);
    // The profile is analysed here only when no window was prepared for the range.
    model.window = found != windows.end() ? found->second : chartWindow(profile.analysis(state.range));
    // An empty id is passed on as no agent, not as an agent with an empty name.
    const std::optional<std::string> agent =
        state.providerID.empty() ? std::nullopt : std::optional<std::string>(state.providerID);
    model.series = TokensUsageSeries::make(profile.contributions, model.window.start, model.window.end, state.metric,
                                           agent, kSeriesLimit);
    model.showsSmoothing = model.series.dates.size() > 30;
    // The user's choice takes effect only in windows of more than 30 days.
    model.showsAverage = state.averaged && model.showsSmoothing;
    model.bars = makeBars(model.series.samples, model.series.dates.size());
    if (model.showsAverage) model.averagePoints = makeAveragePoints(model.series.average);
    double peak = 0;
    for (const auto& bar : model.bars) peak = std::max(peak, bar.y1);
    // Without a shown average the list is empty, so the axis fits the bars alone.
    for (const auto& point : model.averagePoints) peak = std::max(peak, point.value);
    std::tie(model.valueTop, model.valueMarks) = valueAxis(peak);
    return model;
}

double TokensUsageChartModel::dayDomain() const {
    // At least 1, because position divides by it even when there are no days.
    return static_cast<double>(std::max<std::size_t>(series.dates.size(), 1));
}

std::vector<double> TokensUsageChartModel::dayMarks(std::size_t count) {
    if (count == 0) return {};
    const double n = static_cast<double>(count);
    // The middles of the first, the middle and the last day: 7 days give 0.5, 3.5 and 6.5, while a
    // single day gives 0.5 three times.
    return {0.5, static_cast<double>(count / 2) + 0.5, n - 1 + 0.5};
}

std::optional<std::size_t> TokensUsageChartModel::markDay(double mark, std::size_t count) {
    // Undoes the half day added by dayMarks: 3.5 is day 3.
    const double whole = std::trunc(mark);
    if (whole < 0 || whole >= static_cast<double>(count)) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

std::optional<std::string> TokensUsageChartModel::dayKey(std::size_t index) const {
    if (index >= series.dates.size()) return std::nullopt;
    return tokensDayKey(series.dates[index]);
}

std::optional<std::size_t> TokensUsageChartModel::dayIndex(const std::string& key) const {
    const auto date = tokensDate(key);
    if (!date) return std::nullopt;
    for (std::size_t i = 0; i < series.dates.size(); ++i) {
        // Compares parsed dates, not the key's text.
        if (series.dates[i] == *date) return i;
    }
    return std::nullopt;
}

ChartRect TokensUsageChartModel::plotArea(double width, double height, double leadingLabelWidth) {
    // Half a label of room above the top mark, the date labels below the plot.
    const double left = std::max(0.0, leadingLabelWidth) + 6;
    const double top = 6;
    return ChartRect{left, top, std::max(0.0, width - left - 2),
                     std::max(0.0, height - top - TrendChartGeometry::kAxisLabelHeight)};
}

ChartPoint TokensUsageChartModel::position(double x, double value, const ChartRect& plot) const {
    // Screen y grows downwards, so values are taken off the bottom edge; valueTop lands on the
    // plot's top.
    return ChartPoint{plot.x + x / dayDomain() * plot.width, plot.bottom() - value / valueTop * plot.height};
}

ChartRect TokensUsageChartModel::barRect(const Bar& bar, const ChartRect& plot) const {
    const auto low = position(bar.x0, bar.y0, plot);
    const auto high = position(bar.x1, bar.y1, plot);
    // The higher value has the smaller y, so it gives the rectangle's top.
    return ChartRect{low.x, high.y, high.x - low.x, low.y - high.y};
}

std::optional<std::size_t> TokensUsageChartModel::dayAt(ChartPoint point, const ChartRect& plot) const {
    if (series.dates.empty() || !plot.contains(point) || !(plot.width > 0)) return std::nullopt;
    // The reverse of position: with 7 days in a plot 140 wide, 65 from the left is 3.25, so day 3.
    // The gaps beside a bar belong to its day.
    const auto index = static_cast<std::size_t>(std::floor((point.x - plot.x) / plot.width * dayDomain()));
    // A point exactly on the right edge would work out as the number of days, one past the last
    // index.
    if (index >= series.dates.size()) return std::nullopt;
    return index;
}

}  // namespace tallimo
