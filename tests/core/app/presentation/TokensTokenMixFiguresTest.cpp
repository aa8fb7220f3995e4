// The token mix section's figures, from a profile through its range analyses: the five kinds with
// counts and shares, and the stacked bar's segment widths.
#include "core/app/presentation/TokensTokenMixFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::profileOf;

TokensProfile::Day partsDay(std::string key, TokensTokenParts parts) {
    auto result = day(std::move(key), parts.total());
    result.tokenBreakdown = parts;
    return result;
}

TokensTokenMixFigures figuresOf(const TokensProfile& profile, TokensAnalysisRange range) {
    const auto derived = TokensProfileDerived::make(profile, "2025-03-10", {});
    return TokensTokenMixFigures::make(derived.analyses.at(range).stats, "en_US");
}

std::vector<double> values(const TokensTokenMixFigures& figures) {
    std::vector<double> result;
    for (const auto& entry : figures.entries) result.push_back(entry.value);
    return result;
}

TokensProfile mixYearProfile() {
    std::vector<TokensProfile::Day> days;
    for (const auto& key : tokensDayKeys(std::string("2024-03-11"), "2025-03-10")) {
        days.push_back(partsDay(key, {100, 20, 60, 10, 10}));
    }
    return profileOf(std::move(days), {"2024-03-11", "2025-03-10"});
}

TEST(TokensTokenMixFiguresTest, RangesFromNothingToAYearAndADamagedProfile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TokensProfile profile;
        TokensAnalysisRange range;
        std::vector<double> values;
        double total;
    };
    const std::vector<Case> cases = {
        {"no days", profileOf({}, {"2025-03-01", "2025-03-10"}), TokensAnalysisRange::month, {0, 0, 0, 0, 0}, 0},
        {"one day",
         profileOf({partsDay("2025-03-10", {100, 100, 200, 0, 0})}),
         TokensAnalysisRange::week,
         {100, 100, 200, 0, 0},
         400},
        {"a year, last 7 days", mixYearProfile(), TokensAnalysisRange::week, {700, 140, 420, 70, 70}, 1400},
        {"a year, 12 months", mixYearProfile(), TokensAnalysisRange::year, {36500, 7300, 21900, 3650, 3650}, 73000},
        // A negative part lowers the total; a missing one poisons it: either way no bar on a guess.
        {"damaged, negative part",
         profileOf({partsDay("2025-03-10", {100, -100, 0, 0, 0})}),
         TokensAnalysisRange::week,
         {100, -100, 0, 0, 0},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = figuresOf(c.profile, c.range);
        ASSERT_EQ(figures.entries.size(), 5u);
        std::vector<TokensTokenKind> kinds;
        for (const auto& entry : figures.entries) kinds.push_back(entry.kind);
        EXPECT_EQ(kinds, std::vector<TokensTokenKind>(kAllTokensTokenKinds.begin(), kAllTokensTokenKinds.end()));
        EXPECT_EQ(values(figures), c.values);
        EXPECT_DOUBLE_EQ(figures.total, c.total);
        EXPECT_EQ(figures.showsBar(), c.total > 0);
        for (const auto& entry : figures.entries) {
            EXPECT_EQ(entry.shareText.has_value(), c.total > 0);
            EXPECT_EQ(entry.countText, formatTokenCount(entry.value, "en_US"));
        }
        for (double width : figures.segmentWidths(400)) EXPECT_TRUE(width >= 0 && width <= 400) << width;
    }

    const auto poisoned =
        figuresOf(profileOf({partsDay("2025-03-10", {100, nan, 0, 0, 0})}), TokensAnalysisRange::week);
    EXPECT_FALSE(poisoned.showsBar());
    EXPECT_EQ(poisoned.entries[1].countText, "0");
}

TEST(TokensTokenMixFiguresTest, SharesAndSegmentsFollowEachKindsPart) {
    const auto figures =
        figuresOf(profileOf({partsDay("2025-03-10", {100, 100, 200, 0, 0.2})}), TokensAnalysisRange::week);
    ASSERT_TRUE(figures.showsBar());
    EXPECT_EQ(figures.entries[0].shareText, formatPercent(0.25, 1));
    EXPECT_EQ(figures.entries[3].shareText, formatPercent(0, 1));  // a kind without tokens keeps its entry
    // Each segment is its part of the width; a tiny part still shows 3 points, an empty one none.
    const auto widths = figures.segmentWidths(400.2);
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_NEAR(widths[0], 100, 1e-9);
    EXPECT_NEAR(widths[2], 200, 1e-9);
    EXPECT_DOUBLE_EQ(widths[3], 0);
    EXPECT_DOUBLE_EQ(widths[4], TokensTokenMixFigures::kMinimumSegment);
}

// Under a German desktop whose string table lacks "Tokens", the legend's words are English and its
// counts and shares read in English with them; where the words are German, so are both figures.
TEST(TokensTokenMixFiguresTest, CountsAndSharesReadInTheLanguageOfTheirWords) {
    setCurrentLocaleForTesting("de_DE");
    const auto profile = profileOf({partsDay("2025-03-10", {1200, 3600, 0, 0, 0})});
    const auto stats =
        TokensProfileDerived::make(profile, "2025-03-10", {}).analyses.at(TokensAnalysisRange::week).stats;
    const struct {
        const char* wordsLocale;
        const char* share;
        const char* count;
    } cases[] = {
        {"en_US", "25.0%", "1.2K"},
        {"de", "25,0\u00A0%", "1200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wordsLocale);
        const auto figures = TokensTokenMixFigures::make(stats, c.wordsLocale);
        EXPECT_EQ(figures.entries[0].shareText, c.share);
        EXPECT_EQ(figures.entries[0].countText, c.count);
    }
    // The page hands the figures the locale of the sentence "Tokens".
    EXPECT_EQ(TokensTokenMixFigures::make(stats, textLocale("Tokens", "de")).entries[0].shareText,
              isTranslated("Tokens", "de") ? "25,0\u00A0%" : "25.0%");
    setCurrentLocaleForTesting("");
}

}  // namespace
}  // namespace tallimo
