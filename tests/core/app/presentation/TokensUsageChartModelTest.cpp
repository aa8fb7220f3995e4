// The usage chart's figures: the window of each range, when smoothing and the average show, the
// bars' slots and insets, the folding of small agents, the dated marks, the rounded value axis and
// where days land in the plot.
#include <gtest/gtest.h>

#include <limits>

#include "core/app/presentation/TokensUsageChartModel.h"
#include "core/app/tokens/TokensCalendar.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::dayOfRows;
using testing::profileOf;
using testing::row;

// Every day from `first` to `last` with one row of `client` (10 tokens, 1 dollar).
std::vector<TokensProfile::Day> daysOf(const std::string& first, const std::string& last,
                                       const std::string& client = "claude") {
    // Both ends are included: 2025-02-09 to 2025-03-10 gives 30 days.
    std::vector<TokensProfile::Day> days;
    for (const auto& key : tokensDayKeys(first, last)) days.push_back(dayOfRows(key, {row(client, "m", 10, 1)}));
    return days;
}

// Files the window under the month range, which is the one a default chart state reads. The tests
// can so give the chart a window of any length, even a year, without setting a range.
std::map<TokensAnalysisRange, TokensProfile::DateRange> windowOf(std::string start, std::string end) {
    return {{TokensAnalysisRange::month, {std::move(start), std::move(end)}}};
}

TEST(TokensUsageChartModelTest, TheChartWindowIsTheAnalysedProfilesDisplayRange) {
    // An all-time profile runs from its chart start to its latest day; others keep their date range.
    const auto all = profileOf(daysOf("2025-03-01", "2025-03-10"), {"2025-01-01", "2025-03-31"}, {"2025-02-20", {}});
    EXPECT_EQ(TokensUsageChartModel::chartWindow(all), (TokensProfile::DateRange{"2025-02-20", "2025-03-10"}));
    auto month = all;
    // Just the period changes, so the different window below comes from it and not from the data.
    month.period = TokensProfilePeriod::month;
    EXPECT_EQ(TokensUsageChartModel::chartWindow(month), (TokensProfile::DateRange{"2025-01-01", "2025-03-31"}));

    const auto profile = profileOf(daysOf("2024-03-11", "2025-03-10"), {"2024-03-11", "2025-03-10"});
    std::map<TokensAnalysisRange, TokensProfile> analyses;
    for (const auto range : kAllTokensAnalysisRanges) analyses.emplace(range, profile.analysis(range));
    const auto windows = TokensUsageChartModel::chartWindows(analyses);
    ASSERT_EQ(windows.size(), 3u);
    // Seven days with both ends counted, the last being the final day of the profile.
    EXPECT_EQ(windows.at(TokensAnalysisRange::week), (TokensProfile::DateRange{"2025-03-04", "2025-03-10"}));
    // A range missing from the windows is analysed on the spot, to the same window.
    TokensUsageChartState state;
    state.range = TokensAnalysisRange::week;
    // The empty map forces the analysis inside make; equal models show that passing windows in
    // saves work without changing the result.
    EXPECT_EQ(TokensUsageChartModel::make(profile, {}, state), TokensUsageChartModel::make(profile, windows, state));
}

// The cases sit on both sides of two limits. Smoothing is offered from 31 days, and the average
// then shows if the state asks for it. Bars keep a gap of 0.12 of a slot on each side up to 90
// days and fill their slots from 91.
TEST(TokensUsageChartModelTest, SmoothingInsetsAndTheAverageFollowTheWindowsLength) {
    // The data start well before the earliest window, 2024-03-11, so even its first day has 30
    // days of data for the average.
    const auto profile = profileOf(daysOf("2024-01-01", "2025-03-10"), {"2024-01-01", "2025-03-10"});
    struct Case {
        const char* name;
        std::string start;
        bool averaged;
        std::size_t days;
        bool smoothing, average;
        double inset;
    };
    const std::vector<Case> cases{
        {"one day", "2025-03-10", true, 1, false, false, 0.12},
        {"30 days", "2025-02-09", true, 30, false, false, 0.12},
        {"31 days", "2025-02-08", true, 31, true, true, 0.12},
        {"31 days, daily", "2025-02-08", false, 31, true, false, 0.12},
        {"90 days", "2024-12-11", true, 90, true, true, 0.12},
        {"91 days", "2024-12-10", true, 91, true, true, 0},
        {"a year", "2024-03-11", true, 365, true, true, 0},
    };
    for (const auto& c : cases) {
        TokensUsageChartState state;
        state.averaged = c.averaged;
        const auto model = TokensUsageChartModel::make(profile, windowOf(c.start, "2025-03-10"), state);
        EXPECT_EQ(model.series.dates.size(), c.days) << c.name;
        EXPECT_EQ(model.showsSmoothing, c.smoothing) << c.name;
        EXPECT_EQ(model.showsAverage, c.average) << c.name;
        // Bars fade to 0.4 while the average is drawn over them and are opaque otherwise.
        EXPECT_DOUBLE_EQ(model.barOpacity(), c.average ? 0.4 : 1) << c.name;
        ASSERT_EQ(model.bars.size(), c.days) << c.name;
        const auto& last = model.bars.back();
        // A bar's id joins its day index and series id, so the last bar of 31 days is "30-claude".
        EXPECT_EQ(last.id, std::to_string(c.days - 1) + "-claude") << c.name;
        // Slot n spans n to n + 1 on the x axis. With 31 days the last bar runs from 30.12 to
        // 30.88; with 91 the inset is 0 and it runs from 90 to 91.
        EXPECT_DOUBLE_EQ(last.x0, static_cast<double>(c.days - 1) + c.inset) << c.name;
        EXPECT_DOUBLE_EQ(last.x1, static_cast<double>(c.days) - c.inset) << c.name;
        // The default metric is cost, so the height is the row's 1 dollar and not its 10 tokens.
        EXPECT_DOUBLE_EQ(last.y1 - last.y0, 1) << c.name;
        EXPECT_EQ(model.averagePoints.empty(), !c.average) << c.name;
        if (c.average) {
            // Every day's 30 days lie inside the data: a point per day, at its slot's centre.
            ASSERT_EQ(model.averagePoints.size(), c.days) << c.name;
            EXPECT_EQ(model.averagePoints.front(), (TokensUsageChartModel::AveragePoint{0.5, 1})) << c.name;
        }
    }
}

TEST(TokensUsageChartModelTest, SmallAgentsFoldIntoOtherUnlessOneAgentIsChosen) {
    std::vector<TokensProfile::Client> rows;
    // Costs fall from 8 to 1 and tokens from 800 to 100, so the agents rank the same by either
    // metric.
    for (int i = 0; i < 8; ++i) rows.push_back(row("agent" + std::to_string(i), "m", 100.0 * (8 - i), 8.0 - i));
    const auto profile = profileOf({dayOfRows("2025-03-10", rows)}, {"2025-03-10", "2025-03-10"});
    TokensUsageChartState state;
    auto model = TokensUsageChartModel::make(profile, windowOf("2025-03-10", "2025-03-10"), state);
    // The six largest keep their own series, and agent6 and agent7 share "__other__", which comes
    // last.
    EXPECT_EQ(model.series.seriesIDs,
              (std::vector<std::string>{"agent0", "agent1", "agent2", "agent3", "agent4", "agent5", "__other__"}));
    // Stacked: each bar starts where the one below ends; the folded two make the top.
    ASSERT_EQ(model.bars.size(), 7u);
    EXPECT_DOUBLE_EQ(model.bars[1].y0, model.bars[0].y1);
    EXPECT_DOUBLE_EQ(model.bars[6].y1 - model.bars[6].y0, 2 + 1);
    // The axis follows the height of the whole stack: 8 + 7 + ... + 1 = 36, rounded up to 40 with
    // marks 20 apart.
    EXPECT_DOUBLE_EQ(model.valueTop, 40);
    EXPECT_EQ(model.valueMarks, (std::vector<double>{0, 20, 40}));

    // agent7 was folded a moment ago. Chosen by itself it must appear under its own id, with its
    // 100 tokens.
    state.providerID = "agent7";
    state.metric = TokensUsageSeries::Metric::tokens;
    model = TokensUsageChartModel::make(profile, windowOf("2025-03-10", "2025-03-10"), state);
    EXPECT_EQ(model.series.seriesIDs, std::vector<std::string>{"agent7"});
    EXPECT_DOUBLE_EQ(model.bars.at(0).y1, 100);

    // An agent with nothing in the window leaves the chart empty; the choice stays.
    state.providerID = "absent";
    model = TokensUsageChartModel::make(profile, windowOf("2025-03-10", "2025-03-10"), state);
    EXPECT_TRUE(model.series.samples.empty());
    EXPECT_TRUE(model.bars.empty());
}

// Bad amounts and bad windows are separate cases. A valid window keeps its ten dates although
// nothing in it can be drawn, while a reversed, open or unreadable window has no dates at all.
TEST(TokensUsageChartModelTest, EmptyAndDamagedWindowsDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A negative token count and a cost that is not a number: neither may become a bar.
    auto damagedDay = dayOfRows("2025-03-09", {row("claude", "m", -50, nan)});
    const auto profile = profileOf({damagedDay}, {"2025-03-01", "2025-03-10"});
    struct Case {
        const char* name;
        TokensProfile::DateRange window;
        std::size_t days;
    };
    for (const auto& c : std::vector<Case>{{"no amounts above 0", {"2025-03-01", "2025-03-10"}, 10},
                                           {"start after end", {"2025-03-10", "2025-03-01"}, 0},
                                           {"no start", {std::nullopt, "2025-03-10"}, 0},
                                           {"not dates", {"start", "end"}, 0}}) {
        const auto model =
            TokensUsageChartModel::make(profile, {{TokensAnalysisRange::month, c.window}}, TokensUsageChartState{});
        EXPECT_EQ(model.series.dates.size(), c.days) << c.name;
        EXPECT_TRUE(model.bars.empty()) << c.name;
        EXPECT_TRUE(model.averagePoints.empty()) << c.name;
        // The top falls back to 1 and never to 0, because bar heights are divided by it.
        EXPECT_DOUBLE_EQ(model.valueTop, 1) << c.name;
    }
}

// Marks are placed at slot centres for the first, middle and last day. For 30 days these are the
// indices 0, 15 and 29, hence 0.5, 15.5 and 29.5. A single day gives the same mark three times,
// and no days give none.
TEST(TokensUsageChartModelTest, AxisMarksAndTheValueScale) {
    struct MarkCase {
        std::size_t count;
        std::vector<double> marks;
        std::vector<std::optional<std::size_t>> days;
    };
    for (const auto& c : std::vector<MarkCase>{{0, {}, {}},
                                               {1, {0.5, 0.5, 0.5}, {0, 0, 0}},
                                               {7, {0.5, 3.5, 6.5}, {0, 3, 6}},
                                               {30, {0.5, 15.5, 29.5}, {0, 15, 29}}}) {
        const auto marks = TokensUsageChartModel::dayMarks(c.count);
        EXPECT_EQ(marks, c.marks) << c.count;
        std::vector<std::optional<std::size_t>> days;
        // Takes each mark back to its day index, so that a label names the day under its mark.
        for (const double mark : marks) days.push_back(TokensUsageChartModel::markDay(mark, c.count));
        EXPECT_EQ(days, c.days) << c.count;
    }
    // Positions outside the slots have no day: 7.5 would be index 7, one past the last of seven
    // days, and -1.5 lies before the first.
    EXPECT_FALSE(TokensUsageChartModel::markDay(7.5, 7));
    EXPECT_FALSE(TokensUsageChartModel::markDay(-1.5, 7));

    struct ScaleCase {
        double peak;
        double top;
        // The count includes both the mark at 0 and the one at the top. A peak of 47 gives 0, 20,
        // 40 and 60; a peak of 100 gives 0, 50 and 100.
        std::size_t marks;
    };
    // A peak of zero or infinity offers no scale, so both get the axis from 0 to 1.
    for (const auto& c : std::vector<ScaleCase>{{47, 60, 4},
                                                {100, 100, 3},
                                                {0.3, 0.3, 4},
                                                {1234567, 1500000, 4},
                                                {0, 1, 3},
                                                {std::numeric_limits<double>::infinity(), 1, 3}}) {
        const auto [top, marks] = TokensUsageChartModel::valueAxis(c.peak);
        // Compared with a tolerance, since steps such as 0.1 have no exact binary form and their
        // multiples can miss 0.3 slightly.
        EXPECT_NEAR(top, c.top, 1e-9) << c.peak;
        EXPECT_EQ(marks.size(), c.marks) << c.peak;
        EXPECT_DOUBLE_EQ(marks.front(), 0) << c.peak;
        EXPECT_NEAR(marks.back(), top, 1e-9) << c.peak;
    }
}

TEST(TokensUsageChartModelTest, DaysLandInTheirSlotsOfThePlot) {
    const auto profile = profileOf(daysOf("2025-02-09", "2025-03-10"), {"2025-02-09", "2025-03-10"});
    const auto model = TokensUsageChartModel::make(profile, windowOf("2025-02-09", "2025-03-10"), {});
    ASSERT_EQ(model.series.dates.size(), 30u);
    const ChartRect plot = TokensUsageChartModel::plotArea(340, 180, 30);
    // Of the 340 points of width, 36 go to the value labels on the left and 2 stay free on the
    // right. The height loses 6 points at the top and the date labels' height at the bottom.
    EXPECT_EQ(plot, (ChartRect{36, 6, 302, 180 - 6 - TrendChartGeometry::kAxisLabelHeight}));

    // Turns a position counted in slots into a point 10 below the plot's top edge, so the checks
    // can be written in days: 4.5 is the middle of the fifth slot.
    const auto slot = [&](double x) { return model.dayAt({plot.x + plot.width * x / 30, plot.y + 10}, plot); };
    EXPECT_EQ(slot(0), 0u);
    EXPECT_EQ(slot(4.5), 4u);
    // Close to the right edge, the position still belongs to the last day and not to an index of
    // 30.
    EXPECT_EQ(slot(29.99), 29u);
    EXPECT_FALSE(model.dayAt({plot.x - 1, plot.y + 10}, plot));        // the value labels
    EXPECT_FALSE(model.dayAt({plot.x + 5, plot.bottom() + 2}, plot));  // the date labels
    EXPECT_EQ(model.dayKey(4), std::optional<std::string>("2025-02-13"));
    // The inverse of the lookup above: four days after 2025-02-09 is 2025-02-13, and the key leads
    // back to 4.
    EXPECT_EQ(model.dayIndex("2025-02-13"), 4u);
    EXPECT_FALSE(model.dayIndex("2025-03-11"));
    // Valid indices run from 0 to 29, so 30 gives no key instead of reading past the dates.
    EXPECT_FALSE(model.dayKey(30));

    // A day's bar sits inside its slot, from 0 up to its value on the rounded scale.
    const auto rect = model.barRect(model.bars[4], plot);
    // With one agent a day, bar 4 belongs to day 4. It starts at 4 + 0.12 slots and is 1 - 2 ×
    // 0.12 = 0.76 slots wide, each slot being a thirtieth of the plot's width.
    EXPECT_NEAR(rect.x, plot.x + plot.width * 4.12 / 30, 1e-9);
    EXPECT_NEAR(rect.width, plot.width * 0.76 / 30, 1e-9);
    EXPECT_NEAR(rect.bottom(), plot.bottom(), 1e-9);
    // The day's cost of 1 as a fraction of the axis top. The top is read from the model, so this
    // check does not depend on how the axis is rounded.
    EXPECT_NEAR(rect.height, plot.height * 1 / model.valueTop, 1e-9);
}

}  // namespace
}  // namespace tallimo
