#include <gtest/gtest.h>

#include "core/app/tokens/TokensProfile.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::dayOfRows;
using testing::profileOf;
using testing::row;

TEST(TokensProfileAnalysisTest, WindowsEndAtTheLatestDay) {
    const struct {
        TokensAnalysisRange range;
        const char* first;
        TokensProfilePeriod period;
    } cases[] = {{TokensAnalysisRange::week, "2025-03-04", TokensProfilePeriod::week},
                 {TokensAnalysisRange::month, "2025-02-09", TokensProfilePeriod::month},
                 {TokensAnalysisRange::year, "2024-03-11", TokensProfilePeriod::all}};
    const auto profile = profileOf({day("2025-03-10", 5), day("2023-01-01", 7)}, {"2023-01-01", "2025-03-10"},
                                   {"2023-01-01", "2025-03-10"}, TokensProfilePeriod::month);
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.range));
        const auto analysed = profile.analysis(c.range);
        EXPECT_EQ(analysed.dateRange, (TokensProfile::DateRange{c.first, "2025-03-10"}));
        EXPECT_EQ(analysed.chartRange, analysed.dateRange);
        EXPECT_EQ(analysed.period, c.period);
        EXPECT_EQ(analysed.stats.totalTokens, 5);
        // Every contribution stays, also those before the window.
        EXPECT_EQ(analysed.contributions, profile.contributions);
    }
}

TEST(TokensProfileAnalysisTest, RecomputesStatisticsAndModelTotals) {
    auto source = profileOf({
        dayOfRows("2025-03-10", {row("claude", "b", 100, 2), row("codex", "a", 100, 1)}),
        dayOfRows("2025-03-09", {row("claude", "b", 50, -4)}),                     // negative cost counts as 0
        day("2025-03-08", 0, 0, {row("codex", "d", 10, 1), row("amp", "c", 10)}),  // not active; rows count
        dayOfRows("2025-02-01", {row("claude", "old", 999, 9)}),                   // outside the week
    });
    source.stats.submissionCount = 4;
    source.stats.sessionCount = 9;
    source.user.displayName = "kept";
    const auto week = source.analysis(TokensAnalysisRange::week);
    EXPECT_EQ(week.stats.totalTokens, 250);
    EXPECT_EQ(week.stats.totalCost, 3);
    EXPECT_EQ(week.stats.inputTokens, 250);
    EXPECT_EQ(week.stats.activeDays, 2);
    EXPECT_EQ(week.stats.submissionCount, 0);
    EXPECT_EQ(week.stats.sessionCount, 0);
    EXPECT_EQ(week.user, source.user);
    // Greatest tokens first, equal tokens by identifier; percentages divide by the days' totals.
    EXPECT_EQ(week.modelUsage, (std::vector<TokensProfile::ModelTotal>{
                                   {"b", 150, 2, 60}, {"a", 100, 1, 40}, {"c", 10, 0, 4}, {"d", 10, 1, 4}}));
}

TEST(TokensProfileAnalysisTest, EdgeWindows) {
    // Model entries carry tokens while the day totals are 0: percentages are 0.
    const auto zeroTotals =
        profileOf({day("2025-03-10", 0, 0, {row("claude", "m", 10)})}).analysis(TokensAnalysisRange::week);
    ASSERT_EQ(zeroTotals.modelUsage.size(), 1u);
    EXPECT_EQ(zeroTotals.modelUsage[0].percentage, 0);

    // An empty window still gets its range.
    const auto empty =
        profileOf({day("2025-01-01", 10)}, {}, {std::nullopt, "2025-03-10"}).analysis(TokensAnalysisRange::week);
    EXPECT_EQ(empty.stats, TokensProfile::Stats{});
    EXPECT_TRUE(empty.modelUsage.empty());
    EXPECT_EQ(empty.dateRange, (TokensProfile::DateRange{"2025-03-04", "2025-03-10"}));

    // Without any day key, or with one that does not parse, the profile comes back unchanged.
    const auto nothing = profileOf({});
    EXPECT_EQ(nothing.analysis(TokensAnalysisRange::month), nothing);
    const auto unparsable = profileOf({day("junk", 3)});
    EXPECT_EQ(unparsable.analysis(TokensAnalysisRange::month), unparsable);
    // The date range's end is the fallback anchor.
    const auto anchored = profileOf({}, {std::nullopt, "2025-03-10"}).analysis(TokensAnalysisRange::week);
    EXPECT_EQ(anchored.dateRange.start, "2025-03-04");
}

}  // namespace
}  // namespace tallimo
