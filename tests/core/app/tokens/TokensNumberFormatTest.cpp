/*
 * Checks how token counts, costs, multipliers and percentages are written for display, and how
 * agent identifiers become names. The fixture sets the current locale to en_US before each test,
 * because formatPercent and formatCount follow it when no locale is passed. Amounts below zero are
 * written as zero, except in formatPercentChange, where an arrow carries the sign.
 */
#include "core/app/tokens/TokensNumberFormat.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/app/tokens/TokensClientNames.h"
#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class TokensNumberFormatTest : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so the German locale set by one test does not reach
    // the next.
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    testing::TestEnvironment environment_;
};

struct FormatCase {
    double value;
    const char* expected;
};

TEST_F(TokensNumberFormatTest, TokenCountsAreRoundedThenCompact) {
    // Rounding to a whole number comes first, so 99.5 turns into 100 before the compact form is
    // chosen. NaN and infinity are written as 0.
    const FormatCase cases[] = {{0, "0"},       {42.6, "43"},     {999, "999"},      {99.5, "100"},
                                {1234, "1.2K"}, {15600, "15.6K"}, {2500000, "2.5M"}, {3000000000, "3B"},
                                {-5, "0"},      {kNaN, "0"},      {kInfinity, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatTokenCount(c.value, "en_US"), c.expected);
    }
}

TEST_F(TokensNumberFormatTest, CostsInCompactAndCurrencyForms) {
    // Small amounts get up to two decimals and larger ones up to one, without trailing zeros: 12.5
    // stays $12.5, while 150.27 becomes $150.3.
    const FormatCase compact[] = {{0.456, "$0.46"}, {12.5, "$12.5"}, {150.27, "$150.3"}, {2740, "$2.7K"}, {-1, "$0"}};
    for (const auto& c : compact) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatCompactCost(c.value, "en_US"), c.expected);
    }
    // Below 1000 there are always two decimals; from 1000 on the compact form takes over.
    const FormatCase cost[] = {{0, "$0.00"},  {3.5, "$3.50"},  {999.99, "$999.99"}, {999.994, "$999.99"},
                               {1000, "$1K"}, {42000, "$42K"}, {-5, "$0.00"},       {kNaN, "$0.00"}};
    for (const auto& c : cost) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatCost(c.value, "en_US"), c.expected);
    }
    // Below 1000 the amount is always written the English way.
    EXPECT_EQ(formatCost(3.5, "de_DE"), "$3.50");
}

TEST_F(TokensNumberFormatTest, CompactPrecisionDependsOnLanguageAndSize) {
    // When the first member is true, the two limits count significant digits; when false, they
    // count decimals.
    EXPECT_EQ(tokensCompactStyle(1234, "en_US"), (TokensCompactStyle{false, 0, 1}));
    EXPECT_EQ(tokensCompactStyle(99.9, "en_US"), (TokensCompactStyle{false, 0, 2}));
    EXPECT_EQ(tokensCompactStyle(1234, "ja_JP"), (TokensCompactStyle{true, 1, 4}));
    EXPECT_EQ(tokensCompactStyle(5, "zh-Hant"), (TokensCompactStyle{true, 1, 4}));
    EXPECT_EQ(tokensCompactStyle(5, "ko"), (TokensCompactStyle{true, 1, 4}));
    // Four significant digits in Japanese: 12,345 is 1.234万 there.
    EXPECT_EQ(formatTokenCount(12345, "ja_JP"), "1.234\u4E07");
}

TEST_F(TokensNumberFormatTest, MultipliersPercentagesAndCounts) {
    EXPECT_EQ(formatMultiplier(1.5), "1.5\u00D7");
    EXPECT_EQ(formatMultiplier(2), "2.0\u00D7");
    EXPECT_EQ(formatMultiplier(1234.56), "1,234.6\u00D7");
    EXPECT_EQ(formatMultiplier(-3), "0.0\u00D7");

    // The second argument is the number of decimals. Values above 1 are not capped.
    EXPECT_EQ(formatPercent(0.256, 0), "26%");
    EXPECT_EQ(formatPercent(0.256, 1), "25.6%");
    EXPECT_EQ(formatPercent(1.5, 0), "150%");
    EXPECT_EQ(formatPercent(-0.5, 0), "0%");

    EXPECT_EQ(formatPercentChange(0.25), "\u2191 25%");
    EXPECT_EQ(formatPercentChange(-0.1), "\u2193 10%");
    EXPECT_EQ(formatPercentChange(0), "\u2191 0%");
    // NaN is neither above nor equal to zero, so it gets the down arrow with 0%.
    EXPECT_EQ(formatPercentChange(kNaN), "\u2193 0%");

    EXPECT_EQ(formatCount(1234567.4), "1,234,567");
    // A half is rounded up here, not to the even 2.
    EXPECT_EQ(formatCount(2.5), "3");
    EXPECT_EQ(formatCount(-2), "0");
}

TEST_F(TokensNumberFormatTest, PercentAndCountFollowTheUserLocale) {
    setCurrentLocaleForTesting("de_DE");
    EXPECT_EQ(formatCount(1234567), "1.234.567");
    // German puts a no-break space before the percent sign; an ordinary space would not match.
    EXPECT_EQ(formatPercent(0.256, 1), "25,6\u00A0%");
    // A count that goes with English words is written in English whatever the desktop's language.
    EXPECT_EQ(formatCount(1234567, "en_US"), "1,234,567");
}

TEST(TokensClientNamesTest, KnownIdentifiersGetTheirNamesOthersStay) {
    // Adding or removing a name means changing this count too.
    EXPECT_EQ(tokensClientDisplayNames().size(), 56u);
    EXPECT_EQ(tokensClientDisplayName("claude"), "Claude Code");
    EXPECT_EQ(tokensClientDisplayName("kilocode"), "Kilo");
    EXPECT_EQ(tokensClientDisplayName("kilo"), "Kilo CLI");
    EXPECT_EQ(tokensClientDisplayName("senpi"), "Senpi (OmO Native)");
    EXPECT_EQ(tokensClientDisplayName("newagent"), "newagent");
    // Lookup is case-sensitive: this text is unknown and comes back as it is, not as "Claude
    // Code".
    EXPECT_EQ(tokensClientDisplayName("Claude"), "Claude");
}

}  // namespace
}  // namespace tallimo
