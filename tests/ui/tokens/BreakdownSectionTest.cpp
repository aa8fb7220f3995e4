// The breakdown section with the demo profile: it opens on the displayed day's agents, the scope
// menu and the grouping control change the card in place and write the page's choice, a rebuilt
// section keeps that choice and follows another displayed day, and empty scopes show their notes.
#include "ui/tokens/BreakdownSection.h"

#include <numeric>

#include "core/app/tokens/TokensClientNames.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "tests/ui/tokens/TokensSectionFixture.h"
#include "ui/components/Controls.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {
namespace {

class BreakdownSectionTest : public testing::TokensSectionTest {};

QString name(const std::string& client) { return QString::fromStdString(tokensClientDisplayName(client)); }

TEST_F(BreakdownSectionTest, OpensOnTheDisplayedDaysAgentsAndSwitchesScopeAndGroupingInPlace) {
    const auto profile = demoProfile();
    ASSERT_TRUE(profile.includesDay(today()));
    const auto derived = TokensProfileDerived::make(profile, today(), {});
    BreakdownChoice choice;
    BreakdownSection section(environment(), profile, derived, today(), choice);

    // Today: its agents in spending order, their models underneath, no summary.
    const auto agents = profile.day(today()).clientDetails();
    ASSERT_FALSE(agents.empty());
    QStringList expected;
    for (const auto& agent : agents) expected << name(agent.client);
    EXPECT_EQ(BreakdownSectionTest::texts(section, "breakdownName"), expected);
    EXPECT_EQ(section.scopePicker()->selection(), 0);
    EXPECT_EQ(section.scopePicker()->options().back().title, "Today");
    EXPECT_EQ(section.groupingControl()->accessibleName(), "Breakdown");
    EXPECT_FALSE(section.findChild<QWidget*>("breakdownSummary"));
    EXPECT_EQ(BreakdownSectionTest::text(section, "breakdownCost"),
              QString::fromStdString(formatCost(agents[0].cost, tokensDisplayLocale())));
    EXPECT_EQ(
        section.findChildren<QWidget*>("breakdownModelLine").size(),
        static_cast<qsizetype>(std::accumulate(agents.begin(), agents.end(), std::size_t{0},
                                               [](std::size_t n, const auto& a) { return n + a.models.size(); })));

    // The 30-day scope: the summary of the range's rows, then the same agents' range totals.
    section.scopePicker()->choose(rawValue(TokensAnalysisRange::month));
    EXPECT_EQ(choice.scope, BreakdownScope::of(TokensAnalysisRange::month));
    const auto& month = derived.rangeClients.at(TokensAnalysisRange::month);
    double cost = 0;
    double tokens = 0;
    for (const auto& agent : month) {
        cost += agent.cost;
        tokens += agent.totalTokens;
    }
    EXPECT_EQ(BreakdownSectionTest::text(section, "breakdownSummaryCost"),
              QString::fromStdString(formatCost(cost, tokensDisplayLocale())));
    EXPECT_EQ(BreakdownSectionTest::text(section, "breakdownSummaryTokens"),
              QString::fromStdString(formatTokenCount(tokens, tokensDisplayLocale())) + " tokens");
    EXPECT_EQ(BreakdownSectionTest::texts(section, "breakdownName").size(), static_cast<qsizetype>(month.size()));

    // Models: one row per model summed over the agents, shares of the models' own total.
    section.groupingControl()->setSelection(static_cast<int>(BreakdownGrouping::models));
    Q_EMIT section.groupingControl()->selectionChanged(static_cast<int>(BreakdownGrouping::models));
    EXPECT_EQ(choice.grouping, BreakdownGrouping::models);
    const auto models = breakdownModels(month);
    QStringList modelIds;
    for (const auto& model : models) modelIds << QString::fromStdString(model.id);
    EXPECT_EQ(BreakdownSectionTest::texts(section, "breakdownName"), modelIds);
    EXPECT_TRUE(section.findChildren<QWidget*>("breakdownModelLine").isEmpty());
    double shares = 0;
    for (const auto& row : section.breakdown().rows) shares += row.share;
    EXPECT_NEAR(shares, 1, 1e-9);
}

// Another scope makes the card anew; its numbers roll from the ones the old card showed, each row's
// from its own agent's.
TEST_F(BreakdownSectionTest, TheNumbersRollToTheNewScopesValues) {
    const auto profile = demoProfile();
    const auto derived = TokensProfileDerived::make(profile, today(), {});
    BreakdownChoice choice{BreakdownScope::of(TokensAnalysisRange::week), BreakdownGrouping::providers};
    BreakdownSection section(environment(), profile, derived, today(), choice);
    const auto figure = [&](const char* name) { return section.findChild<RollingNumberLabel*>(name); };
    const auto rowCost = [&](const QString& agent) -> RollingNumberLabel* {
        for (auto* row : section.findChildren<QWidget*>("breakdownRow")) {
            if (row->property(RollingNumberLabel::kScopeProperty).toString() == agent)
                return row->findChild<RollingNumberLabel*>("breakdownCost");
        }
        return nullptr;
    };
    const QString agent = QString::fromStdString(section.breakdown().rows.at(0).id);
    const QString weekCost = rowCost(agent)->text();
    const QString weekTotal = figure("breakdownSummaryCost")->text();

    section.scopePicker()->choose(rawValue(TokensAnalysisRange::month));
    auto* total = figure("breakdownSummaryCost");
    ASSERT_NE(total, nullptr);
    ASSERT_NE(total->text(), weekTotal);
    EXPECT_TRUE(total->isRolling());
    ASSERT_NE(rowCost(agent), nullptr);
    ASSERT_NE(rowCost(agent)->text(), weekCost);
    EXPECT_TRUE(rowCost(agent)->isRolling());
    // The day has no summary; an agent it shares with the month rolls from the month's figure.
    const QString monthCost = rowCost(agent)->text();
    section.scopePicker()->choose(0);
    EXPECT_FALSE(figure("breakdownSummaryCost"));
    auto* dayCost = rowCost(agent);
    ASSERT_NE(dayCost, nullptr);
    ASSERT_NE(dayCost->text(), monthCost);
    EXPECT_TRUE(dayCost->isRolling());
}

TEST_F(BreakdownSectionTest, ARebuiltSectionKeepsTheChoiceAndFollowsTheDisplayedDay) {
    const auto profile = demoProfile();
    const auto derived = TokensProfileDerived::make(profile, today(), {});
    const auto yesterday = tokensPreviousDayKeys(today(), 1).front();

    // A day picked elsewhere while the scope is a range: the card stays on the range.
    BreakdownChoice choice{BreakdownScope::of(TokensAnalysisRange::week), BreakdownGrouping::providers};
    BreakdownSection onRange(environment(), profile, derived, yesterday, choice);
    EXPECT_EQ(onRange.scopePicker()->selection(), rawValue(TokensAnalysisRange::week));
    EXPECT_TRUE(onRange.findChild<QWidget*>("breakdownSummary"));
    // The day option names the displayed day, and picking it shows that day's agents.
    EXPECT_EQ(onRange.scopePicker()->options().back().title, TokensColors::dayTitle(yesterday, "en_US"));
    onRange.scopePicker()->choose(0);
    EXPECT_TRUE(choice.scope.isDay());
    QStringList expected;
    for (const auto& agent : profile.day(yesterday).clientDetails()) expected << name(agent.client);
    EXPECT_EQ(BreakdownSectionTest::texts(onRange, "breakdownName"), expected);
    EXPECT_FALSE(onRange.findChild<QWidget*>("breakdownSummary"));
}

TEST_F(BreakdownSectionTest, EmptyScopesShowTheirNotes) {
    // A profile whose only day is today: earlier days have nothing, ranges without rows their note.
    auto profile = demoProfile();
    const auto derived = TokensProfileDerived::make(profile, today(), {});
    const auto before = profile.dateRange.start ? tokensPreviousDayKeys(*profile.dateRange.start, 1).front()
                                                : std::string("2000-01-01");
    BreakdownChoice choice;
    BreakdownSection quietDay(environment(), profile, derived, before, choice);
    EXPECT_EQ(BreakdownSectionTest::text(quietDay, "breakdownEmpty"), "Nothing recorded for this day yet.");
    EXPECT_GE(quietDay.findChild<QWidget*>("breakdownEmpty")->minimumHeight(), 60);

    TokensProfileDerived noRanges;
    BreakdownChoice range{BreakdownScope::of(TokensAnalysisRange::year), BreakdownGrouping::models};
    BreakdownSection quietRange(environment(), profile, noRanges, today(), range);
    EXPECT_EQ(BreakdownSectionTest::text(quietRange, "breakdownEmpty"), "No activity recorded for this period.");
    quietRange.scopePicker()->choose(0);
    EXPECT_TRUE(BreakdownSectionTest::text(quietRange, "breakdownEmpty").isEmpty());
}

TEST_F(BreakdownSectionTest, AnAgentWithoutCostOrTokensShowsAZeroShareUnderItsOwnId) {
    TokensProfile profile;
    profile.user.username = "coder1";
    TokensProfile::Day day = TokensProfile::Day::empty(today());
    TokensProfile::Client idle;
    idle.client = "my-own-agent";
    idle.modelId = "m";
    day.clients = {idle};
    profile.contributions = {day};
    const auto derived = TokensProfileDerived::make(profile, today(), {});
    BreakdownChoice choice;
    BreakdownSection section(environment(), profile, derived, today(), choice);
    EXPECT_EQ(BreakdownSectionTest::text(section, "breakdownName"), "my-own-agent");
    EXPECT_EQ(BreakdownSectionTest::text(section, "breakdownShare"), QString::fromStdString(formatPercent(0, 0)));
    EXPECT_TRUE(section.findChild<QWidget*>("breakdownShareBar"));
}

}  // namespace
}  // namespace tallimo
