// The receipt's rows and texts: agent rows summed and ordered, which rows a day, a range and an
// empty day print, the metric switch, the paper's geometry and the sixteen backgrounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/presentation/ReceiptAgent.h"
#include "core/app/presentation/ReceiptContent.h"
#include "core/app/presentation/ReceiptGradient.h"
#include "core/app/presentation/ReceiptPaperShapes.h"
#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/presentation/TokensTodaySectionModel.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/app/tokens/TokensTitles.h"
#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// All tokens are booked as input, so the row's total equals the number passed. The same tokens and
// cost go into the model slice as well; if the two differed, agent totals and model lines on the
// receipt would disagree.
TokensProfile::Client client(std::string name, std::string model, double tokens, double cost, double messages = 0) {
    TokensProfile::Client row;
    row.client = std::move(name);
    row.modelId = model;
    row.tokens.input = tokens;
    row.cost = cost;
    row.messages = messages;
    row.models[model] = TokensProfile::ModelSlice{.tokens = tokens, .cost = cost, .input = tokens};
    return row;
}

// Sums the totals from the clients, so a test cannot state a day that contradicts its own rows.
// Messages are not summed: totals.messages keeps its default unless a test sets it.
TokensProfile::Day day(std::string key, std::vector<TokensProfile::Client> clients) {
    TokensProfile::Day d;
    d.date = std::move(key);
    for (const auto& c : clients) {
        d.totals.tokens += c.tokens.total();
        d.totals.cost += c.cost;
        d.tokenBreakdown += c.tokens;
    }
    // Moved only after the loop above has read the clients.
    d.clients = std::move(clients);
    return d;
}

std::vector<std::string> names(const std::vector<ReceiptAgent>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.client);
    return out;
}

TEST(ReceiptAgentTest, SumsPerAgentAndModelAndKeepsTheReceiptOrder) {
    // Codex appears on both days, so its figures must merge: 100 + 300 tokens and 0.5 + 1.5 cost.
    // Claude has fewer tokens (50) but the higher cost (3), which makes the two orders differ.
    const std::vector<TokensProfile::Day> days = {
        day("2025-03-01", {client("codex", "gpt-5", 100, 0.5), client("claude", "gpt-5", 50, 3)}),
        day("2025-03-02", {client("codex", "gpt-5", 300, 1.5), client("idle", "m", 0, 0)}),
    };
    const auto byTokens = ReceiptAgent::aggregate(days, ReceiptMetric::tokens);
    // An assert, because the lines below index into the rows.
    ASSERT_EQ(names(byTokens), (std::vector<std::string>{"codex", "claude"}));
    EXPECT_DOUBLE_EQ(byTokens[0].tokens, 400);
    EXPECT_DOUBLE_EQ(byTokens[0].cost, 2.0);
    // The same model under two agents stays one line under each.
    ASSERT_EQ(byTokens[0].models.size(), 1u);
    EXPECT_EQ(byTokens[0].models[0], (ReceiptAgent::Model{"gpt-5", 400, 2.0}));
    EXPECT_EQ(byTokens[1].models[0], (ReceiptAgent::Model{"gpt-5", 50, 3}));
    // More cost but fewer tokens comes first under cost; the idle agent is left out either way.
    EXPECT_EQ(names(ReceiptAgent::aggregate(days, ReceiptMetric::cost)), (std::vector<std::string>{"claude", "codex"}));
    EXPECT_TRUE(ReceiptAgent::aggregate({}, ReceiptMetric::cost).empty());
}

TEST(ReceiptAgentTest, TiesOrderByNameAndModelsWithoutSpendingStay) {
    struct Case {
        std::vector<TokensProfile::Client> clients;
        std::vector<std::string> expected;
    };
    // The first case shows that size goes before name. With equal tokens the name decides, and
    // capitals sort before small letters, so "Zeta" comes ahead of "alpha".
    const Case cases[] = {
        {{client("a", "m", 500, 0), client("b", "m", 900, 0)}, {"b", "a"}},
        {{client("Codex", "m", 10, 0), client("Claude", "m", 10, 0)}, {"Claude", "Codex"}},
        {{client("alpha", "m", 10, 0), client("Zeta", "m", 10, 0)}, {"Zeta", "alpha"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(ReceiptAgent::aggregate({day("2025-03-01", c.clients)}, ReceiptMetric::tokens)), c.expected);
    }
    auto kept = client("codex", "big", 100, 1);
    // Only an agent without any use is dropped. A model without use stays in the list of an agent
    // that has some, behind the models that were used.
    kept.models["zero"] = TokensProfile::ModelSlice{};
    const auto rows = ReceiptAgent::aggregate({day("2025-03-01", {kept})}, ReceiptMetric::tokens);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].models.size(), 2u);
    EXPECT_EQ(rows[0].models[1].id, "zero");
}

class ReceiptContentTest : public ::testing::Test {
protected:
    // Members are set up before the constructor's body runs, so the environment already exists
    // when the body sets the locale.
    testing::TestEnvironment environment;
    // Counts are grouped in the user's locale.
    ReceiptContentTest() { setCurrentLocaleForTesting("en_US"); }
    const Date now = Date::fromUnix(1741262400);  // 2025-03-06 12:00 UTC

    // Adds up the statistics from the days given. The days must come in ascending order, because
    // the first and last entries are taken as the date range without sorting. Only input tokens
    // are broken down, which matches what client() fills in.
    static TokensProfile profile(std::vector<TokensProfile::Day> days) {
        TokensProfile p;
        p.user.username = "someone";
        p.user.rank = 42;
        for (const auto& d : days) {
            p.stats.totalTokens += d.totals.tokens;
            p.stats.totalCost += d.totals.cost;
            p.stats.inputTokens += d.tokenBreakdown.input;
        }
        // The days are moved here, so the ranges below must read p.contributions and no longer the
        // parameter.
        p.contributions = std::move(days);
        p.dateRange = {p.contributions.empty() ? std::nullopt : std::optional(p.contributions.front().date),
                       p.contributions.empty() ? std::nullopt : std::optional(p.contributions.back().date)};
        p.chartRange = p.dateRange;
        return p;
    }

    static std::vector<std::string> labels(const std::vector<ReceiptRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.label);
        return out;
    }

    // Fixes locale and zone and defaults to the cost metric, so a test names only what it varies.
    ReceiptContent content(const TokensReceiptSnapshot& snapshot, ReceiptMetric metric = ReceiptMetric::cost,
                           bool isShareCard = false) {
        return ReceiptContent::make(snapshot, metric, isShareCard, "en_US", "UTC");
    }
};

TEST_F(ReceiptContentTest, SnapshotsAreNewForEveryPrintAndScopesCompareByDay) {
    const auto p = profile({day("2025-03-06", {client("codex", "m", 10, 1)})});
    // Two prints of the same profile, one second apart, must differ in id and issue time even
    // though nothing in the data changed.
    const auto first = TokensReceiptSnapshot::today(p, now, "UTC");
    const auto second = TokensReceiptSnapshot::today(p, now.adding(1), "UTC");
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.issued, second.issued);
    // The day comes from the moment of printing in the given zone: noon UTC on 6 March gives the
    // key "2025-03-06".
    EXPECT_EQ(first.scope, TokensReceiptSnapshot::Scope::day("2025-03-06"));
    using Scope = TokensReceiptSnapshot::Scope;
    EXPECT_EQ(Scope::day("2025-03-01"), Scope::day("2025-03-01"));
    EXPECT_NE(Scope::day("2025-03-01"), Scope::day("2025-03-02"));
    EXPECT_NE(Scope::day("2025-03-01"), Scope::period());
    EXPECT_EQ(Scope::period(), Scope::period());
    // A range snapshot has the period scope and carries the profile already cut down to that
    // range, not the whole profile.
    const auto range = TokensReceiptSnapshot::range(p, TokensAnalysisRange::week, now, "UTC");
    EXPECT_EQ(range.scope, Scope::period());
    EXPECT_EQ(range.profile, p.analysis(TokensAnalysisRange::week));
    EXPECT_EQ(title(TokensAnalysisRange::week, "en_US"), "7 days");
    EXPECT_EQ(title(TokensAnalysisRange::month, "en_US"), "30 days");
    EXPECT_EQ(title(TokensAnalysisRange::year, "en_US"), "12 months");
    EXPECT_EQ(title(TokensTokenKind::cacheWrite, "en_US"), "Cache write");
    EXPECT_EQ(title(TokensUsageSeries::Metric::tokens, "en_US"), "Tokens");
}

TEST_F(ReceiptContentTest, ADayWithoutContributionsPrintsZerosAndTheEmptyTable) {
    // The only use was on 1 March, while the receipt asks for 5 March. The day therefore has no
    // entry, and the receipt must be built from zeros instead of failing or taking a neighbouring
    // day.
    const auto p = profile({day("2025-03-01", {client("codex", "m", 10, 1)})});
    const auto receipt = content(TokensReceiptSnapshot::day(p, "2025-03-05", now, "UTC"));
    EXPECT_EQ(receipt.title, "DAILY AI STATEMENT");
    EXPECT_EQ(labels(receipt.issueRows), (std::vector<std::string>{"RANK", "DATE", "ISSUED"}));
    EXPECT_EQ(receipt.issueRows[1].value, "MAR 5, 2025");
    // The escape is a narrow no-break space, which the English time format puts before "PM"; an
    // ordinary space would not match.
    EXPECT_EQ(receipt.issueRows[2].value, "MAR 6, 2025, 12:00\u202fPM");
    EXPECT_EQ(receipt.totalValue, "$0.00");
    EXPECT_TRUE(receipt.agents.empty());
    EXPECT_EQ(receipt.emptyTable, "NO TOKENS YET. A FRESH START.");
    // There is no "VS AVERAGE DAY" row here, as a day without use has nothing to compare.
    EXPECT_EQ(labels(receipt.streakRows), (std::vector<std::string>{"STREAK", "MESSAGES"}));
    EXPECT_EQ(labels(receipt.detailRows),
              (std::vector<std::string>{"TOTAL TOKENS", "INPUT", "OUTPUT", "CACHE HIT RATE"}));
    // With no tokens the hit rate would be zero divided by zero, so a dash stands in its place
    // instead of "0%".
    EXPECT_EQ(receipt.detailRows.back().value, "\u2014");
    EXPECT_EQ(receipt.closing.size(), 2u);
    // The same receipt as a share card leaves the closing lines out.
    EXPECT_TRUE(
        content(TokensReceiptSnapshot::day(p, "2025-03-05", now, "UTC"), ReceiptMetric::cost, true).closing.empty());
}

TEST_F(ReceiptContentTest, ManyAgentsShowAllOnADayAndSixOfThreeModelsOnARange) {
    // Nine agents with four models each, more than a range prints in both directions. Tokens and
    // cost grow with the agent's number, so the order is known: agent8 costs 9 for each of its
    // four models, 36 in all, and comes first.
    std::vector<TokensProfile::Client> clients;
    for (int i = 0; i < 9; ++i) {
        for (int m = 0; m < 4; ++m) {
            clients.push_back(
                client("agent" + std::to_string(i), "model" + std::to_string(m), 100.0 * (i + 1) + m, i + 1));
        }
    }
    const auto p = profile({day("2025-03-06", clients)});
    const auto dayReceipt = content(TokensReceiptSnapshot::day(p, "2025-03-06", now, "UTC"));
    // A day receipt is not shortened: nine agents, and four models under the first.
    ASSERT_EQ(dayReceipt.agents.size(), 9u);
    EXPECT_EQ(dayReceipt.agents[0].models.size(), 4u);
    // Built by hand instead of through range(), so the period scope is tested on the very same
    // profile as the day above.
    const auto rangeReceipt =
        content(TokensReceiptSnapshot{Uuid::random(), p, {}, TokensReceiptSnapshot::Scope::period(), now});
    // A period receipt is cut to six agents and to three models under an agent. The cut comes
    // after sorting, so it is the smallest entries that go.
    ASSERT_EQ(rangeReceipt.agents.size(), 6u);
    EXPECT_EQ(rangeReceipt.agents[0].client, "agent8");
    EXPECT_EQ(rangeReceipt.agents[0].models.size(), 3u);
    EXPECT_EQ(rangeReceipt.title, "AI USAGE STATEMENT");
}

TEST_F(ReceiptContentTest, TheMetricSwapsTheHeadlineTheNoteAndTheHeading) {
    // Codex leads by tokens (3000 against 100) and Claude by cost (20 against 9), so the metric
    // must change the order of the agents as well as the labels.
    const auto p = profile({day("2025-03-06", {client("codex", "m", 3000, 9), client("claude", "m", 100, 20)})});
    const auto snapshot = TokensReceiptSnapshot::day(p, "2025-03-06", now, "UTC");
    const auto cost = content(snapshot, ReceiptMetric::cost);
    const auto tokens = content(snapshot, ReceiptMetric::tokens);
    EXPECT_EQ(cost.totalLabel, "TOTAL API COST");
    EXPECT_EQ(cost.totalValue, "$29.00");
    // The disclaimer goes wherever the cost is printed. Under the cost metric it is the note below
    // the total. Under tokens that note holds the full count ("3,100" below "3.1K"), cost moves
    // down to the detail rows, and the disclaimer moves with it.
    EXPECT_TRUE(cost.totalNoteIsDisclaimer);
    EXPECT_FALSE(cost.detailDisclaimer);
    EXPECT_EQ(cost.tableHeading, (ReceiptRow{"AGENT / MODEL", "COST"}));
    EXPECT_EQ(cost.agents[0].client, "claude");
    EXPECT_EQ(tokens.totalLabel, "TOTAL TOKENS");
    EXPECT_EQ(tokens.totalValue, "3.1K");
    EXPECT_EQ(tokens.totalNote, "3,100");
    EXPECT_EQ(tokens.detailRows[0].label, "TOTAL API COST");
    EXPECT_TRUE(tokens.detailDisclaimer);
    EXPECT_EQ(tokens.tableHeading.value, "TOKENS");
    EXPECT_EQ(tokens.agents[0].client, "codex");
    // The printed name is a display name in capitals, while the client field keeps the raw key.
    EXPECT_EQ(tokens.agents[0].name, "CODEX CLI");
}

TEST_F(ReceiptContentTest, RangesBoundTheirDaysAndPrintTheirRows) {
    auto p =
        profile({day("2025-01-01", {client("codex", "m", 10, 1)}), day("2025-03-10", {client("codex", "m", 20, 1)}),
                 day("2025-04-02", {client("codex", "m", 40, 1)})});
    // The chart range and the days reach differently on purpose: one day lies before it, one
    // inside and one after, so each case shows which bounds were used.
    p.chartRange = {"2025-03-01", "2025-03-31"};
    p.dateRange = {"2025-03-01", std::nullopt};
    struct Case {
        TokensProfilePeriod period;
        TokensProfile::DateRange dateRange;
        std::vector<std::string> days;
        std::vector<std::string> issueLabels;
    };
    // The chart's end of 31 March does not cut off 2 April in the all-time case. The week case
    // uses only its own date range: 1 January is in although the chart starts in March, and 2
    // April is out. The all-time receipt alone prints the rank, and it prints "DAY RANGE" even
    // though its date range has no end.
    const Case cases[] = {
        // All time: from the chart start to the latest day.
        {TokensProfilePeriod::all,
         {"2025-03-01", std::nullopt},
         {"2025-03-10", "2025-04-02"},
         {"RANK", "DAY RANGE", "ISSUED"}},
        // A month: the date range; one-sided, so no "DAY RANGE" row and no rank.
        {TokensProfilePeriod::month, {"2025-03-01", std::nullopt}, {"2025-03-10", "2025-04-02"}, {"ISSUED"}},
        {TokensProfilePeriod::week,
         {"2025-01-01", "2025-03-31"},
         {"2025-01-01", "2025-03-10"},
         {"DAY RANGE", "ISSUED"}},
    };
    for (const auto& c : cases) {
        p.period = c.period;
        p.dateRange = c.dateRange;
        // Made inside the loop because the snapshot must take the profile after the period and
        // date range of the case are set.
        const TokensReceiptSnapshot snapshot{Uuid::random(), p, {}, TokensReceiptSnapshot::Scope::period(), now};
        std::vector<std::string> keys;
        for (const auto& d : ReceiptContent::days(snapshot)) keys.push_back(d.date);
        EXPECT_EQ(keys, c.days);
        EXPECT_EQ(labels(content(snapshot).issueRows), c.issueLabels);
    }
    p.period = TokensProfilePeriod::all;
    // Moves the start back to January so that all three days count. The printed range then runs
    // from the chart's start to the latest day with use, 2 April.
    p.chartRange.start = "2025-01-01";
    p.stats.sessionCount = 4;
    const TokensReceiptSnapshot all{Uuid::random(), p, {}, TokensReceiptSnapshot::Scope::period(), now};
    const auto receipt = content(all);
    EXPECT_EQ(receipt.issueRows[1].value, "JAN 1, 2025 \u2013 APR 2, 2025");
    EXPECT_EQ(labels(receipt.streakRows),
              (std::vector<std::string>{"STREAK", "LONGEST STREAK", "ACTIVE DAYS", "BIGGEST DAY"}));
    // The biggest day is 2 April with its 40 tokens, the largest of 10, 20 and 40.
    EXPECT_EQ(receipt.streakRows[3].value, "40");
    EXPECT_EQ(receipt.detailRows.back(), (ReceiptRow{"SESSIONS", "4"}));
}

TEST_F(ReceiptContentTest, CacheHitRateAndAverageDay) {
    auto d = day("2025-03-06", {client("codex", "m", 3000, 1)});
    // The rate is cache reads over input, cache reads and cache writes: 300 / (100 + 300 + 100) =
    // 0.6. Replacing the breakdown leaves the day's total at 3000 tokens, which the comparison
    // below still uses.
    d.tokenBreakdown = TokensTokenParts{.input = 100, .cacheRead = 300, .cacheWrite = 100};
    // With no messages in the day's total, the count comes from the client rows, hence the 7
    // below.
    d.totals.messages = 0;
    d.clients[0].messages = 7;
    // The average day is that of the 30 days up to the latest (2,000 tokens): the big day of
    // December lies before them and does not count.
    const auto p = profile(
        {day("2024-12-01", {client("codex", "m", 90000, 1)}), day("2025-03-05", {client("codex", "m", 1000, 1)}), d});
    // The average is taken over days with use, not over all 30: (1000 + 3000) / 2 = 2000, so 3000
    // is 1.5 times an average day.
    auto snapshot = TokensReceiptSnapshot::day(p, "2025-03-06", now, "UTC");
    snapshot.insights.currentStreak = 12;
    const auto receipt = content(snapshot);
    EXPECT_EQ(receipt.streakRows,
              (std::vector<ReceiptRow>{{"STREAK", "12 DAYS"}, {"MESSAGES", "7"}, {"VS AVERAGE DAY", "1.5\u00d7"}}));
    EXPECT_EQ(ReceiptContent::cacheHitRate(snapshot), 0.6);
    EXPECT_EQ(receipt.detailRows[3].value, "60%");
    // A key that cannot be read as a date is printed unchanged.
    EXPECT_EQ(ReceiptContent::dateText("not-a-day", "en_US"), "not-a-day");
}

// The DATE of a receipt is the key's Gregorian day, in the locale's order and words; the ISSUED
// moment below it counts its years alike.
TEST_F(ReceiptContentTest, TheDateIsTheKeysGregorianDayInTheLocalesOrder) {
    struct Case {
        const char* locale;
        const char* text;
    };
    // dateText is called directly here, so it follows the locale it is given, German month name
    // included. A Buddhist year lies 543 ahead of the Gregorian one, which is how 2025 would turn
    // into 2568.
    for (const Case& c : {Case{"en_US", "DEC 12, 2025"}, Case{"de_DE", "12. DEZ. 2025"},
                          // A Thai locale would count Buddhist years (2568).
                          Case{"th_TH", "12 ธ.ค. 2025"}}) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(ReceiptContent::dateText("2025-12-12", c.locale), c.text);
        // ISSUED, the last row of the issue block, at `now` in 2025.
        const auto receipt = ReceiptContent::make(
            TokensReceiptSnapshot::day(profile({day("2025-03-06", {client("codex", "m", 1000, 1)})}), "2025-03-06", now,
                                       "UTC"),
            ReceiptMetric::cost, false, c.locale, "UTC");
        ASSERT_FALSE(receipt.issueRows.empty());
        const std::string issued = receipt.issueRows.back().value;
        // Only the year is compared, because the rest of the text varies with the locale.
        EXPECT_NE(issued.find("2025"), std::string::npos) << issued;
        EXPECT_EQ(issued.find("2568"), std::string::npos) << issued;
    }
}

// Under a language whose table has none of the receipt's words, its figures and dates are written
// as its English words are, not in the desktop's forms ("12. DEZ. 2025", "1.234", "60 %").
TEST_F(ReceiptContentTest, FiguresAndDatesReadInTheLanguageOfTheWords) {
    // Values are chosen so that a foreign format would show: a count with two grouping marks, a
    // message count just above one thousand, and a rate of 60% that German writes with a space.
    auto d = day("2025-12-12", {client("codex", "m", 1234567, 1)});
    d.tokenBreakdown = TokensTokenParts{.input = 100, .cacheRead = 300, .cacheWrite = 100};
    d.totals.messages = 1234;
    // The day in the key and the moment of printing differ, so DATE (December) and ISSUED (March)
    // cannot be mistaken for each other in the checks below.
    const auto snapshot = TokensReceiptSnapshot::day(profile({d}), "2025-12-12", now, "UTC");
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        // The desktop's language too, as the app runs under it.
        setCurrentLocaleForTesting(locale);
        const auto receipt = ReceiptContent::make(snapshot, ReceiptMetric::tokens, false, locale, "UTC");
        setCurrentLocaleForTesting("");
        // Looks a row up by its label, so the checks do not depend on row order. A missing row
        // yields a text that no check expects, and the failure then says what is wrong.
        const auto value = [](const std::vector<ReceiptRow>& rows, const std::string& label) {
            for (const auto& row : rows) {
                if (row.label == label) return row.value;
            }
            return std::string("(no row)");
        };
        EXPECT_EQ(value(receipt.issueRows, "DATE"), "DEC 12, 2025");
        EXPECT_NE(value(receipt.issueRows, "ISSUED").find("MAR 6, 2025"), std::string::npos);
        EXPECT_EQ(value(receipt.streakRows, "MESSAGES"), "1,234");
        EXPECT_EQ(value(receipt.detailRows, "CACHE HIT RATE"), "60%");
        EXPECT_EQ(receipt.totalNote, "1,234,567");
    }
}

// The receipt of a day and the Usage page showing that day compare it with the same average day.
TEST_F(ReceiptContentTest, TheReceiptAndTheUsagePageAgreeOnTheAverageDay) {
    const auto demo = TokensProfile::demo(TokensProfilePeriod::all, now);
    const std::string today = *demo.latestDayKey();
    // The page side takes its average from the month insights of the derived data, while the
    // receipt works from its own snapshot. Two separate paths must give one number.
    const auto derived = TokensProfileDerived::make(demo, today, {});
    const auto& monthInsights = derived.rangeInsights.at(TokensAnalysisRange::month);
    // The two older days must be measured against the same average as the latest day, not against
    // a month of their own.
    for (const std::string& key : {today, std::string("2025-02-20"), std::string("2024-12-24")}) {
        SCOPED_TRACE(key);
        const auto page = TokensTodaySectionModel::make(demo, key, today, monthInsights);
        // Stops before the comparison is read below; a page without one would leave nothing to
        // compare.
        ASSERT_TRUE(page.comparison);
        const auto receipt = content(TokensReceiptSnapshot::day(demo, key, now, "UTC"));
        // Searched by label because the row is not printed on every day receipt.
        const auto row = std::find_if(receipt.streakRows.begin(), receipt.streakRows.end(),
                                      [](const ReceiptRow& r) { return r.label == "VS AVERAGE DAY"; });
        ASSERT_NE(row, receipt.streakRows.end());
        // Compares the printed text, so the receipt must also round as formatMultiplier does.
        EXPECT_EQ(row->value, formatMultiplier(*page.comparison));
    }
}

TEST(ReceiptPaperShapesTest, EdgeTeethTextureAndRule) {
    // The outline starts with three points, the two top corners and the right side 4 above the
    // bottom, and then adds two per tooth, a tip and a notch, from right to left. A width of 380
    // holds 47 teeth of at least 8, and they are stretched slightly to fill it exactly.
    const auto edge = ReceiptPaperShapes::edge(380, 600);
    ASSERT_EQ(edge.size(), 3u + 2u * 47u);
    EXPECT_EQ(edge[3].y, 600);
    // The first tip belongs to the rightmost tooth. It sits 4 to the right of that tooth's left
    // edge, which lies at 46 / 47 of the width.
    EXPECT_NEAR(edge[3].x, 380.0 * 46 / 47 + 4, 1e-9);
    EXPECT_EQ(edge[edge.size() - 2], (ReceiptPoint{4, 600}));
    EXPECT_EQ(edge.back(), (ReceiptPoint{0, 596}));
    // Two teeth of exactly 8, short enough to list the whole outline: tips at y = 50, notches at y
    // = 46.
    const auto small = ReceiptPaperShapes::edge(16, 50);
    EXPECT_EQ(small, (std::vector<ReceiptPoint>{{0, 0}, {16, 0}, {16, 46}, {12, 50}, {8, 46}, {4, 50}, {0, 46}}));
    // Narrower than one tooth: no teeth are added and only the first three points remain.
    EXPECT_EQ(ReceiptPaperShapes::edge(7, 50).size(), 3u);
    EXPECT_EQ(ReceiptPaperShapes::toothCount(440), 55);

    const auto dots = ReceiptPaperShapes::textureDots(997, 991);
    ASSERT_EQ(dots.size(), 2400u);
    EXPECT_EQ(dots[0], (ReceiptPoint{0, 0}));
    EXPECT_EQ(dots[1], (ReceiptPoint{127, 239}));
    // A second call must give the same dots, or the paper's texture would shift from one drawing
    // to the next.
    EXPECT_EQ(ReceiptPaperShapes::textureDots(997, 991), dots);

    // Dashes are 5 long with gaps of 4: 36 * 5 + 35 * 4 = 320, so this width is filled from edge
    // to edge.
    const auto narrow = ReceiptPaperShapes::ruleDashes(320);
    ASSERT_EQ(narrow.size(), 36u);
    EXPECT_EQ(narrow.front(), (ReceiptSpan{0, 5}));
    EXPECT_EQ(narrow.back(), (ReceiptSpan{315, 320}));
    // Here 40 dashes take 40 * 5 + 39 * 4 = 356, and the 24 left over are split evenly, 12 on each
    // side. Two more dashes would still fit, so 40 is a limit and not a result of the width.
    const auto wide = ReceiptPaperShapes::ruleDashes(380);
    ASSERT_EQ(wide.size(), 40u);
    EXPECT_EQ(wide.front().start, 12);
    EXPECT_EQ(wide.back().end, 368);
}

TEST(ReceiptGradientTest, RawValuesAndStops) {
    EXPECT_EQ(receiptGradientFromRaw("dusk"), ReceiptGradient::dusk);
    // Raw values are matched with their case. Text that matches nothing gives no gradient, and the
    // caller has to choose a fallback.
    EXPECT_EQ(receiptGradientFromRaw("Dusk"), std::nullopt);
    EXPECT_EQ(receiptGradientFromRaw("midnight"), ReceiptGradient::midnight);
    for (auto gradient : kAllReceiptGradients) {
        // Goes there and back for every listed gradient, so a new one whose raw value is missing
        // on either side fails here.
        EXPECT_EQ(receiptGradientFromRaw(rawValue(gradient)), gradient);
        const auto stops = receiptGradientStops(gradient);
        EXPECT_EQ(stops.size(), gradient == ReceiptGradient::aurora ? 3u : 2u);
        // Stops must cover the full way from 0 to 1, in that order.
        EXPECT_EQ(stops.front().position, 0);
        EXPECT_EQ(stops.back().position, 1);
    }
    const auto aurora = receiptGradientStops(ReceiptGradient::aurora);
    EXPECT_EQ(aurora[1].position, 0.5);
    EXPECT_EQ(aurora[1].color, RgbColor::packed(0x20BDFF));
    // Colour channels are shares from 0 to 1, so a byte of 221 becomes 221 / 255.
    EXPECT_EQ(receiptGradientStops(ReceiptGradient::dusk)[0].color.red, 221.0 / 255);
    EXPECT_EQ(titleKey(ReceiptGradient::lavender), "Lavender");
}

}  // namespace
}  // namespace tallimo
