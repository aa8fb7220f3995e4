// The breakdown card's figures: which rows a scope shows, how a list measures itself, the models
// summed across agents, the shares and the share bar's stub, over an empty range, one day, a year
// of the demo profile and damaged days.
#include "core/app/presentation/TokensBreakdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::dayOfRows;
using testing::profileOf;
using testing::row;

constexpr auto kProviders = BreakdownGrouping::providers;
constexpr auto kModels = BreakdownGrouping::models;

// Cost is kept at one unit per 100 tokens, so shares come out the same by either measure. Codex
// sums to 6 and 600 tokens, claude to 4 and 400, which gives the totals of 10 and 1000 expected
// below. Both agents use "opus", so the models grouping has something to merge: 3 + 2 = 5.
TokensProfile oneDayProfile() {
    return profileOf({dayOfRows("2025-03-10", {row("claude", "opus", 300, 3), row("claude", "sonnet", 100, 1),
                                               row("codex", "gpt", 400, 4), row("codex", "opus", 200, 2)})},
                     {"2025-03-01", "2025-03-10"});
}

// Row ids in displayed order, so a comparison with a list checks the sorting as well as the
// contents.
std::vector<std::string> ids(const TokensBreakdown& breakdown) {
    std::vector<std::string> result;
    for (const auto& r : breakdown.rows) result.push_back(r.id);
    return result;
}

TEST(TokensBreakdownTest, ScopesGroupingsAndSharesOverSmallProfiles) {
    struct Case {
        const char* name;
        TokensProfile profile;
        // An empty {} here stands for the day scope grouped by agents, which the second "one day"
        // case relies on.
        BreakdownChoice choice;
        std::string day;
        bool empty;
        std::optional<TokensBreakdown::Summary> summary;
        // Written as {byCost, total}: the flag says whether the total and the shares are in cost
        // or in tokens.
        BreakdownMeasure measure;
        std::vector<std::string> rows;
        std::vector<double> shares;
    };
    const auto week = BreakdownScope::of(TokensAnalysisRange::week);
    // These rows carry tokens and no cost, so the measure falls back to tokens: 300 + 100 = 400,
    // and aider's share is 300 / 400 = 0.75.
    const auto noCost = profileOf({dayOfRows("2025-03-10", {row("aider", "m1", 300), row("zed", "m2", 100)})},
                                  {"2025-03-01", "2025-03-10"});
    // With a total of 0 the shares must come out as plain 0; dividing 0 by 0 would give NaN. The
    // rows themselves are still listed.
    const auto nothing = profileOf({dayOfRows("2025-03-10", {row("aider", "m1", 0), row("zed", "m2", 0)})},
                                   {"2025-03-01", "2025-03-10"});
    // The range case deliberately passes 2025-03-09, a day without rows, and still expects both
    // agents: a range scope takes its rows from the derived range and not from the day key. The
    // same key under the day scope gives an empty breakdown.
    const Case cases[] = {
        {"empty profile, day", profileOf({}, {"2025-03-01", "2025-03-10"}), {}, "2025-03-10", true, {}, {}, {}, {}},
        {"empty profile, range",
         profileOf({}, {"2025-03-01", "2025-03-10"}),
         {week, kProviders},
         "2025-03-10",
         true,
         {},
         {},
         {},
         {}},
        {"one day, a day without rows", oneDayProfile(), {}, "2025-03-09", true, {}, {}, {}, {}},
        {"one day, agents of the day: no summary",
         oneDayProfile(),
         {},
         "2025-03-10",
         false,
         {},
         {true, 10},
         {"codex", "claude"},
         {0.6, 0.4}},
        {"one day, its range: the summary",
         oneDayProfile(),
         {week, kProviders},
         "2025-03-09",
         false,
         TokensBreakdown::Summary{10, 1000},
         {true, 10},
         {"codex", "claude"},
         {0.6, 0.4}},
        {"one day, models summed over agents",
         oneDayProfile(),
         {BreakdownScope::day(), kModels},
         "2025-03-10",
         false,
         {},
         {true, 10},
         {"opus", "gpt", "sonnet"},
         {0.5, 0.4, 0.1}},
        {"no cost: shares of tokens",
         noCost,
         {},
         "2025-03-10",
         false,
         {},
         {false, 400},
         {"aider", "zed"},
         {0.75, 0.25}},
        {"neither cost nor tokens: shares of 0",
         nothing,
         {},
         "2025-03-10",
         false,
         {},
         {false, 0},
         {"aider", "zed"},
         {0, 0}},
    };
    for (const auto& c : cases) {
        const auto derived = TokensProfileDerived::make(c.profile, "2025-03-10", {});
        // The scope is used twice: rowSource picks the rows by it, and make decides by it whether
        // there is a summary. Both calls must get the same one.
        const auto breakdown =
            TokensBreakdown::make(TokensBreakdown::rowSource(c.profile, derived, c.choice.scope, c.day), c.choice);
        EXPECT_EQ(breakdown.isEmpty, c.empty) << c.name;
        EXPECT_EQ(breakdown.summary, c.summary) << c.name;
        EXPECT_EQ(breakdown.measure, c.measure) << c.name;
        EXPECT_EQ(ids(breakdown), c.rows) << c.name;
        // A failed EXPECT on the ids does not stop the test, so the index is bounded by both lists
        // to avoid reading past the end of the shorter one.
        for (std::size_t i = 0; i < c.shares.size() && i < breakdown.rows.size(); ++i) {
            EXPECT_NEAR(breakdown.rows[i].share, c.shares[i], 1e-12) << c.name << " row " << i;
        }
    }
}

TEST(TokensBreakdownTest, RowsCarryNamesColoursAndModelLines) {
    const auto profile = oneDayProfile();
    // The details come with the costlier agent first, codex with 6 before claude with 4, so index
    // 0 below is codex and index 1 is claude.
    const auto source = profile.day("2025-03-10").clientDetails();

    const auto agents = TokensBreakdown::make(source, {});
    ASSERT_EQ(agents.rows.size(), 2u);
    EXPECT_EQ(agents.rows[1].name, "Claude Code");
    EXPECT_EQ(agents.rows[0].colorSeries, "codex");
    // A line is {id, cost, tokens}, the reverse of row(), which takes tokens before cost.
    EXPECT_EQ(agents.rows[1].models, (std::vector<TokensBreakdown::Line>{{"opus", 3, 300}, {"sonnet", 1, 100}}));

    // A model used by two agents is one row in the colour of the agent that comes first.
    const auto models = TokensBreakdown::make(source, {BreakdownScope::day(), kModels});
    ASSERT_EQ(models.rows.size(), 3u);
    EXPECT_EQ(models.rows[0].name, "opus");
    EXPECT_DOUBLE_EQ(models.rows[0].cost, 5);
    EXPECT_DOUBLE_EQ(models.rows[0].tokens, 500);
    // Claude spent more on opus (3 against 2), yet codex gives the colour because its own total
    // puts it first in the source.
    EXPECT_EQ(models.rows[0].colorSeries, "codex");
    EXPECT_TRUE(models.rows[0].models.empty());

    // An agent the name table does not know keeps its id.
    const auto unknown = TokensBreakdown::make(
        profileOf({dayOfRows("2025-03-10", {row("my-own-agent", "m", 5, 1)})}).day("2025-03-10").clientDetails(), {});
    ASSERT_EQ(unknown.rows.size(), 1u);
    EXPECT_EQ(unknown.rows[0].name, "my-own-agent");
    EXPECT_DOUBLE_EQ(unknown.rows[0].share, 1);
}

TEST(TokensBreakdownTest, ModelsOrderByCostThenTokensThenIdAndSkipAgentsWithoutModels) {
    // In these details tokens come before cost: claude has 20 tokens at a cost of 2, split evenly
    // between its two models. "b" is listed before "a" so that the order by id has to come from
    // sorting and not from the input.
    TokensDayClientDetail first{"claude", {}, 20, 2, 0, {{"b", {}, 10, 1, 0}, {"a", {}, 10, 1, 0}}};
    TokensDayClientDetail second{"codex", {}, 30, 1, 0, {{"c", {}, 30, 1, 0}}};
    TokensDayClientDetail bare{"zed", {}, 99, 9, 0, {}};
    const auto models = breakdownModels({first, second, bare});
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].id, "c");  // equal cost, more tokens
    EXPECT_EQ(models[1].id, "a");  // equal in both: by id
    EXPECT_EQ(models[2].id, "b");
    EXPECT_EQ(models[1].clients, std::vector<std::string>{"claude"});
    EXPECT_TRUE(breakdownModels({bare}).empty());

    // The agent without models still counts for its grouping, not for the models one.
    const auto agents =
        TokensBreakdown::make({first, second, bare}, {BreakdownScope::of(TokensAnalysisRange::month), kProviders});
    const auto byModel =
        TokensBreakdown::make({first, second, bare}, {BreakdownScope::of(TokensAnalysisRange::month), kModels});
    // By agent the costs are 2 + 1 + 9 = 12; by model they are 1 + 1 + 1 = 3, since zed's 9
    // belongs to no model.
    EXPECT_DOUBLE_EQ(agents.measure.total, 12);
    EXPECT_DOUBLE_EQ(byModel.measure.total, 3);
    // The summaries agree although the measures are 12 and 3, so the summary has to come from the
    // source agents and not from the rows shown.
    EXPECT_EQ(agents.summary, byModel.summary);
}

TEST(TokensBreakdownTest, MeasureAndShareBar) {
    // Each entry is {cost, tokens}. One positive cost is enough to measure the whole list by cost,
    // so in the third check the 7 tokens add nothing to the total of 1.5.
    EXPECT_EQ(breakdownMeasure({}), (BreakdownMeasure{false, 0}));
    EXPECT_EQ(breakdownMeasure({{0, 5}, {0, 7}}), (BreakdownMeasure{false, 12}));
    EXPECT_EQ(breakdownMeasure({{1.5, 5}, {0, 7}}), (BreakdownMeasure{true, 1.5}));
    EXPECT_DOUBLE_EQ((BreakdownMeasure{false, 0}).share(1, 1), 0);
    // share takes cost, then tokens, and uses the one that byCost selects: 1 / 4 here and again in
    // the next check, with the 100 ignored in one and the 1 in the other.
    EXPECT_DOUBLE_EQ((BreakdownMeasure{true, 4}).share(1, 100), 0.25);
    EXPECT_DOUBLE_EQ((BreakdownMeasure{false, 4}).share(100, 1), 0.25);

    struct Bar {
        double share;
        double width;
        double filled;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The filled width is share times width, held between a stub of 4 and the full width: 0.01 of
    // 200 would be 2 and becomes 4, 1.3 is cut to 200. The stub wins over the upper limit, so a
    // bar offered only 2 is still 4 wide.
    for (const auto& c : std::vector<Bar>{{0.5, 200, 100},
                                          {1, 200, 200},
                                          {1.3, 200, 200},
                                          {0, 200, 4},
                                          {0.01, 200, 4},
                                          {-0.2, 200, 4},
                                          {nan, 200, 4},
                                          {1, 2, 4}}) {
        EXPECT_DOUBLE_EQ(TokensBreakdown::shareBarWidth(c.share, c.width), c.filled) << c.share << " of " << c.width;
    }
}

TEST(TokensBreakdownTest, AYearOfTheDemoAddsUpInEveryScopeAndGrouping) {
    // A fixed instant keeps the demo's dates independent of the day the test runs.
    const Date now{787000000};
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, now);
    const auto today = *profile.rangeEndDayKey();
    const auto derived = TokensProfileDerived::make(profile, today, {});
    for (const auto scope :
         {BreakdownScope::day(), BreakdownScope::of(TokensAnalysisRange::week),
          BreakdownScope::of(TokensAnalysisRange::month), BreakdownScope::of(TokensAnalysisRange::year)}) {
        for (const auto grouping : {kProviders, kModels}) {
            const auto source = TokensBreakdown::rowSource(profile, derived, scope, today);
            const auto breakdown = TokensBreakdown::make(source, {scope, grouping});
            // These two are ASSERTs because the sums and the order check below mean nothing
            // without rows.
            ASSERT_FALSE(breakdown.isEmpty);
            ASSERT_FALSE(breakdown.rows.empty());
            const double shares = std::accumulate(breakdown.rows.begin(), breakdown.rows.end(), 0.0,
                                                  [](double sum, const auto& r) { return sum + r.share; });
            EXPECT_NEAR(shares, 1, 1e-9);
            EXPECT_TRUE(breakdown.measure.byCost);
            EXPECT_EQ(breakdown.summary.has_value(), !scope.isDay());
            // Comparing each row with the one before it is enough to prove the whole list descends
            // by cost.
            for (std::size_t i = 1; i < breakdown.rows.size(); ++i) {
                EXPECT_GE(breakdown.rows[i - 1].cost, breakdown.rows[i].cost);
            }
        }
    }
    // The year's summary is the sum of the year's days.
    const auto year = TokensBreakdown::make(
        TokensBreakdown::rowSource(profile, derived, BreakdownScope::of(TokensAnalysisRange::year), today),
        {BreakdownScope::of(TokensAnalysisRange::year), kProviders});
    // Adds the agents' costs straight from the contributions, without rowSource, so the summary is
    // checked against a separate path. The tolerance allows for rounding when many values are
    // added in another order.
    double cost = 0;
    for (const auto& day : profile.contributions) {
        if (!derived.analyses.at(TokensAnalysisRange::year).includesDay(day.date)) continue;
        for (const auto& agent : day.clientDetails()) cost += agent.cost;
    }
    EXPECT_NEAR(year.summary->cost, cost, 1e-6);
}

TEST(TokensBreakdownTest, DamagedDaysAndMissingRangesShowNothingRatherThanFail) {
    // Without any range rows the derived data has no entries to look up.
    TokensProfileDerived bare;
    // This profile does have rows on 2025-03-10, so the empty result below comes from the missing
    // range entry alone.
    const auto profile = oneDayProfile();
    EXPECT_TRUE(TokensBreakdown::rowSource(profile, bare, BreakdownScope::of(TokensAnalysisRange::month), "2025-03-10")
                    .empty());
    // A day key that does not parse and a profile without range still look up the day's own rows.
    auto damaged = profileOf({dayOfRows("not-a-day", {row("claude", "", 100, -5), row("codex", " ", 50, -7)})});
    const auto derived = TokensProfileDerived::make(damaged, "2025-03-10", {});
    const auto source = TokensBreakdown::rowSource(damaged, derived, BreakdownScope::day(), "not-a-day");
    const auto agents = TokensBreakdown::make(source, {});
    ASSERT_EQ(ids(agents), (std::vector<std::string>{"claude", "codex"}));
    EXPECT_EQ(agents.measure, (BreakdownMeasure{false, 150}));  // negative costs count as 0
    EXPECT_TRUE(agents.rows[0].models.empty());                 // blank model ids give no model lines
    const auto models = TokensBreakdown::make(source, {BreakdownScope::day(), kModels});
    // isEmpty tells whether the source had any agents, not whether rows came out. With blank model
    // ids the two differ, so code that reads rows[0] must check the rows themselves.
    EXPECT_FALSE(models.isEmpty);
    EXPECT_TRUE(models.rows.empty());
}

}  // namespace
}  // namespace tallimo
