// The token mix section: the demo profile's five kinds with counts and shares over the stacked bar,
// a range without tokens, and the range choice, which the page keeps while it rebuilds.
#include "ui/tokens/TokensTokenMixSection.h"

#include "tests/ui/tokens/TokensPageSectionFixture.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {
namespace {

using TokensTokenMixSectionTest = testing::TokensPageSectionTest;

// The section is built alone with the month range, so its labels can be checked against its own
// figures before the picker switches it to the year.
TEST_F(TokensTokenMixSectionTest, TheDemoProfileShowsEveryKindAndFollowsTheChosenRange) {
    const auto profile = demoProfile();
    const auto derived = derivedOf(profile);
    TokensTokenMixSection section(env(), profile, derived, TokensAnalysisRange::month);
    EXPECT_EQ(texts(section, "sectionTitle"), QStringList{"Token breakdown"});
    EXPECT_EQ(texts(section, "sectionSubtitle"),
              QStringList{"Distribution across input, output, cache, and reasoning tokens."});
    EXPECT_EQ(texts(section, "tokenKindTitle"),
              (QStringList{"Input", "Output", "Cache read", "Cache write", "Reasoning"}));
    EXPECT_NE(section.findChild<QWidget*>(QStringLiteral("tokenMixBar")), nullptr);
    const auto monthCounts = texts(section, "tokenKindCount");
    EXPECT_EQ(texts(section, "tokenKindShare").size(), 5);
    QStringList expected;
    // The expected counts come from the section's figures, so the check ties each label's text and
    // position to its entry and holds whatever numbers the demo profile yields.
    for (const auto& entry : section.figures().entries) expected << QString::fromStdString(entry.countText);
    EXPECT_EQ(monthCounts, expected);
    // The total has to cover all five kinds of the month's analysis; a sum that left out cache or
    // reasoning tokens would fail here.
    EXPECT_DOUBLE_EQ(section.figures().total,
                     derived.analyses.at(TokensAnalysisRange::month).stats.inputTokens +
                         derived.analyses.at(TokensAnalysisRange::month).stats.outputTokens +
                         derived.analyses.at(TokensAnalysisRange::month).stats.cacheReadTokens +
                         derived.analyses.at(TokensAnalysisRange::month).stats.cacheWriteTokens +
                         derived.analyses.at(TokensAnalysisRange::month).stats.reasoningTokens);

    // Choosing 12 months in the header redraws the card with the year's figures and tells the page.
    std::vector<TokensAnalysisRange> changed;
    // Connected before the choice, so that the list records each emission: one choice must give
    // exactly one signal, carrying the year.
    QObject::connect(&section, &TokensTokenMixSection::rangeChanged,
                     [&changed](TokensAnalysisRange range) { changed.push_back(range); });
    section.header()->picker()->choose(rawValue(TokensAnalysisRange::year));
    EXPECT_EQ(changed, std::vector<TokensAnalysisRange>{TokensAnalysisRange::year});
    EXPECT_EQ(section.range(), TokensAnalysisRange::year);
    EXPECT_GT(section.figures().total, derived.analyses.at(TokensAnalysisRange::month).stats.inputTokens);
    EXPECT_NE(texts(section, "tokenKindCount"), monthCounts);
    // findChildren also counts a replaced card that still hangs in the widget tree, so the old
    // card must be gone from it as soon as choose() returns.
    EXPECT_EQ(section.findChildren<QWidget*>(QStringLiteral("tokenMixCard")).size(), 1);
    // The year's counts roll from the month's.
    const auto counts = section.findChildren<RollingNumberLabel*>(QStringLiteral("tokenKindCount"));
    // Stops the test on a wrong count, because the loop pairs each label with the month's text at
    // the same index.
    ASSERT_EQ(counts.size(), 5);
    for (int i = 0; i < counts.size(); ++i) {
        // A label rolls exactly when its text changed: a kind with the same count text in both
        // ranges must stand still.
        EXPECT_EQ(counts[i]->isRolling(), counts[i]->text() != monthCounts[i]) << counts[i]->text().toStdString();
    }
}

// The profile gets only a user name and a date range, so every count is zero and there is no total
// to take a share of.
TEST_F(TokensTokenMixSectionTest, ARangeWithoutTokensListsEveryKindAtZeroWithoutBarOrShares) {
    TokensProfile profile;
    profile.user.username = "coder1";
    profile.dateRange = {"2025-03-01", "2025-03-10"};
    const auto derived = derivedOf(profile);
    TokensTokenMixSection section(env(), profile, derived, TokensAnalysisRange::week);
    EXPECT_EQ(section.findChild<QWidget*>(QStringLiteral("tokenMixBar")), nullptr);
    EXPECT_EQ(texts(section, "tokenKindCount"), (QStringList{"0", "0", "0", "0", "0"}));
    EXPECT_TRUE(texts(section, "tokenKindShare").isEmpty());
}

TEST_F(TokensTokenMixSectionTest, ThePageKeepsTheChosenRangeWhenAnotherDayIsSelected) {
    auto& page = pageWith(demoProfile());
    auto* section = page.findChild<TokensTokenMixSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->range(), TokensAnalysisRange::month);  // 30 days when the page opens
    section->header()->picker()->choose(rawValue(TokensAnalysisRange::week));
    // Counted back from the day the page shows, so the selection is sure to be a different day.
    const auto yesterday = tokensPreviousDayKeys(page.displayedDay(), 1).front();
    page.setSelectedDate(yesterday);
    // Without this stop, a page that ignored the selection would still hold the week and pass the
    // checks below.
    ASSERT_EQ(page.displayedDay(), yesterday);
    // Looked up again because the rebuild may have replaced the section, leaving the earlier
    // pointer dangling.
    section = page.findChild<TokensTokenMixSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->range(), TokensAnalysisRange::week);
    // The picker is checked apart from the range, since the header must show the kept choice too.
    EXPECT_EQ(section->header()->picker()->selection(), rawValue(TokensAnalysisRange::week));
}

}  // namespace
}  // namespace tallimo
