/*
 * Checks how TokensUsageSeries::make turns days of rows into a stacked chart: a total per day, a
 * sample per agent and day with its value and base, and an average over thirty days. The tests
 * build days with everyDay() or dayOfRows(), pass them with a range, a metric, an optional single
 * agent and a limit on named agents, and compare the result with figures worked out by hand. Days
 * before the range matter too, because they feed the averages of its first days.
 */
#include "core/app/tokens/TokensUsageSeries.h"

#include <gtest/gtest.h>

#include "core/app/tokens/TokensCalendar.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::dayOfRows;
using testing::row;
using Metric = TokensUsageSeries::Metric;

// One day per key from `first` to `last`, each with the given rows.
std::vector<TokensProfile::Day> everyDay(const char* first, const char* last, std::vector<TokensProfile::Client> rows) {
    std::vector<TokensProfile::Day> days;
    // Both ends are included: 2025-03-01 to 2025-03-07 gives seven days.
    for (const auto& key : tokensDayKeys(std::string(first), last)) days.push_back(dayOfRows(key, rows));
    return days;
}

// The days hold data, so the empty result comes from the range alone: no start, a start after the
// end, and a start that is not a date.
TEST(TokensUsageSeriesTest, UnplaceableRangesGiveTheEmptySeries) {
    const auto days = everyDay("2025-03-01", "2025-03-07", {row("a", "m", 1)});
    EXPECT_EQ(TokensUsageSeries::make(days, std::nullopt, "2025-03-07", Metric::tokens, std::nullopt, 6),
              TokensUsageSeries{});
    EXPECT_EQ(TokensUsageSeries::make(days, "2025-03-08", "2025-03-07", Metric::tokens, std::nullopt, 6),
              TokensUsageSeries{});
    EXPECT_EQ(TokensUsageSeries::make(days, "junk", "2025-03-07", Metric::tokens, std::nullopt, 6),
              TokensUsageSeries{});
}

TEST(TokensUsageSeriesTest, AveragesStartWhereTheDataAllowsThirtyDays) {
    // Only data inside the range: every average reaches before the data.
    const auto inside = TokensUsageSeries::make(everyDay("2025-03-01", "2025-03-07", {row("a", "m", 30)}), "2025-03-01",
                                                "2025-03-07", Metric::tokens, std::nullopt, 6);
    ASSERT_EQ(inside.dates.size(), 7u);
    EXPECT_EQ(inside.dates.front(), *tokensDate("2025-03-01"));
    EXPECT_EQ(inside.totals, std::vector<double>(7, 30));
    // The window of 2025-03-07 would begin on 2025-02-06, well before the first data day, so even
    // the last day has no average.
    EXPECT_EQ(inside.average, std::vector<std::optional<double>>(7, std::nullopt));

    // Data since 1 January: each day averages the 30 days ending on it.
    const auto history = TokensUsageSeries::make(everyDay("2025-01-01", "2025-03-07", {row("a", "m", 30)}),
                                                 "2025-03-01", "2025-03-07", Metric::tokens, std::nullopt, 6);
    EXPECT_EQ(history.average, std::vector<std::optional<double>>(7, 30.0));

    // Thirty range days over data that begins on the first: only the last has an average.
    const auto month = TokensUsageSeries::make(everyDay("2025-03-01", "2025-03-30", {row("a", "m", 3)}), "2025-03-01",
                                               "2025-03-30", Metric::tokens, std::nullopt, 6);
    ASSERT_EQ(month.average.size(), 30u);
    // Index 28 is 2025-03-29, whose window begins on 2025-02-28, one day before the data. Index 29
    // is the first whose thirty days all lie within it.
    for (std::size_t i = 0; i < 29; ++i) EXPECT_FALSE(month.average[i]) << i;
    EXPECT_EQ(month.average[29], 3.0);

    // No contributions: totals 0, no series, averages from the 30th day on.
    const auto none = TokensUsageSeries::make({}, "2025-03-01", "2025-04-09", Metric::tokens, std::nullopt, 6);
    EXPECT_EQ(none.dates.size(), 40u);
    EXPECT_TRUE(none.samples.empty() && none.seriesIDs.empty());
    EXPECT_EQ(none.totals, std::vector<double>(40, 0));
    // With no first data day to go by, the count runs from the start of the range: index 29 is
    // 2025-03-30, the thirtieth day.
    EXPECT_FALSE(none.average[28]);
    EXPECT_EQ(none.average[29], 0.0);
}

TEST(TokensUsageSeriesTest, LargestAgentsAreNamedTheRestFolded) {
    std::vector<TokensProfile::Client> rows;
    const char* names[] = {"h", "g", "f", "e", "d", "c", "b", "a"};
    // Amounts fall from 80 for "h" to 10 for "a" while the names run backwards, so ordering by
    // name would give a different result from ordering by size.
    for (int i = 0; i < 8; ++i) rows.push_back(row(names[i], "m", 80.0 - 10 * i));
    const auto series = TokensUsageSeries::make(everyDay("2025-03-01", "2025-03-02", rows), "2025-03-01", "2025-03-02",
                                                Metric::tokens, std::nullopt, 6);
    EXPECT_EQ(series.seriesIDs, (std::vector<std::string>{"h", "g", "f", "e", "d", "c", "__other__"}));
    // Six named agents and the folded one make seven samples a day, 14 over two days. Index 6 is
    // therefore the top of the first day's stack.
    ASSERT_EQ(series.samples.size(), 14u);
    const auto& other = series.samples[6];
    EXPECT_EQ(other.series, "__other__");
    EXPECT_EQ(other.value, 30);  // 20 + 10
    // The base is the sum of the samples beneath, 330 here; adding the value of 30 reaches the
    // day's total of 360.
    EXPECT_EQ(other.base, 80 + 70 + 60 + 50 + 40 + 30);
    EXPECT_EQ(other.id(), "0-__other__");
    EXPECT_EQ(series.totals, (std::vector<double>{360, 360}));

    // Exactly `limit` agents: nothing folded.
    rows.resize(6);
    const auto exact = TokensUsageSeries::make(everyDay("2025-03-01", "2025-03-01", rows), "2025-03-01", "2025-03-01",
                                               Metric::tokens, std::nullopt, 6);
    EXPECT_EQ(exact.seriesIDs.size(), 6u);
}

TEST(TokensUsageSeriesTest, StackingOrderTiesAndGaps) {
    const auto days = std::vector{
        dayOfRows("2025-03-01", {row("b", "m", 50), row("a", "m", 50), row("c", "m", 10)}),
        dayOfRows("2025-03-02", {row("c", "m", 5), row("b", "m", 7)}),  // "a" has nothing this day
    };
    const auto series = TokensUsageSeries::make(days, "2025-03-01", "2025-03-02", Metric::tokens, std::nullopt, 6);
    // The order comes from sums over the whole range, not from a single day: "b" and "a" tie on
    // the first day, and the 7 of the second puts "b" ahead.
    EXPECT_EQ(series.seriesIDs, (std::vector<std::string>{"b", "a", "c"}));  // 57, 50, 15
    ASSERT_EQ(series.samples.size(), 5u);
    // Three samples of the first day come before this one. An agent without an amount gets no
    // sample, so the second day adds only two.
    EXPECT_EQ(series.samples[3], (TokensUsageSeries::Sample{1, *tokensDate("2025-03-02"), "b", 7, 0}));
    // The third series sits on the first when the second is missing.
    EXPECT_EQ(series.samples[4], (TokensUsageSeries::Sample{1, *tokensDate("2025-03-02"), "c", 5, 7}));

    // Equal sums fall back to the name. The rows are given in the opposite order, so keeping the
    // input order would fail here.
    const auto tie = TokensUsageSeries::make({dayOfRows("2025-03-01", {row("zeta", "m", 5), row("alpha", "m", 5)})},
                                             "2025-03-01", "2025-03-01", Metric::tokens, std::nullopt, 6);
    EXPECT_EQ(tie.seriesIDs, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(tie.samples[0].series, "alpha");
}

TEST(TokensUsageSeriesTest, MetricsCountRowsNotDayTotals) {
    auto cached = row("a", "m", 10, 0);
    cached.tokens.cacheRead = 90;
    auto day = dayOfRows("2025-03-01", {cached, row("b", "m", 5, 2.5)});
    day.totals.tokens = 1;  // never read
    const auto tokens = TokensUsageSeries::make({day}, "2025-03-01", "2025-03-01", Metric::tokens, std::nullopt, 6);
    // Row "a" counts 10 input and 90 cache-read tokens, and "b" adds 5, which makes 105.
    EXPECT_EQ(tokens.totals, std::vector<double>{105});
    const auto cost = TokensUsageSeries::make({day}, "2025-03-01", "2025-03-01", Metric::cost, std::nullopt, 6);
    EXPECT_EQ(cost.seriesIDs, std::vector<std::string>{"b"});  // "a" has tokens but no cost
    EXPECT_EQ(cost.totals, std::vector<double>{2.5});
    EXPECT_EQ(rawValue(Metric::cost), "cost");
}

TEST(TokensUsageSeriesTest, OneAgentOnly) {
    auto days = everyDay("2025-01-01", "2025-02-28", {row("a", "m", 30), row("b", "m", 60)});
    // Agent "a" stops before the range begins, so the chosen agent has no samples or totals in it,
    // and the amounts of "b" must not leak in.
    auto range = everyDay("2025-03-01", "2025-03-07", {row("b", "m", 60)});
    days.insert(days.end(), range.begin(), range.end());
    const auto series = TokensUsageSeries::make(days, "2025-03-01", "2025-03-07", Metric::tokens, "a", 0);
    EXPECT_TRUE(series.seriesIDs.empty());
    EXPECT_TRUE(series.samples.empty());
    EXPECT_EQ(series.totals, std::vector<double>(7, 0));
    // The lead-in still carries the agent's own amounts: 29 days of 30 in the first window.
    ASSERT_TRUE(series.average[0]);
    // The first window runs from 2025-01-31 to 2025-03-01: 29 days of 30 tokens and one of none,
    // averaging 29. The last starts on 2025-02-06 and keeps 23 such days.
    EXPECT_DOUBLE_EQ(*series.average[0], 29.0 * 30 / 30);
    EXPECT_DOUBLE_EQ(*series.average[6], 23.0 * 30 / 30);
}

}  // namespace
}  // namespace tallimo
