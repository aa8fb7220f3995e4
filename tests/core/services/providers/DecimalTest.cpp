/*
 * Checks a decimal type that keeps exact values, through its two text readers, its limits, its
 * ordering and its conversions. The plain reader takes digits with an optional minus sign and
 * fraction; the JSON reader follows the JSON number grammar, with exponents. Both return an
 * optional that is empty for refused text, and accepted values are compared in normalised form.
 * The limits are 38 significant digits and a scale from -127 to 128, applied after normalising.
 */
#include "core/services/providers/Decimal.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tallimo {
namespace {

struct TextCase {
    std::string input;
    std::optional<std::string> text;  // the normalised text, or nothing when refused
};

TEST(DecimalTest, PlainTextReadsOnlyDigitsWithAnOptionalSignAndFraction) {
    // Normalising drops leading zeros and trailing fraction zeros and gives zero no sign: "007.10"
    // becomes "7.1" and "-0.000" becomes "0". A point needs digits on both sides, so "1." and ".5"
    // are both refused.
    const TextCase cases[] = {
        {"0", "0"},
        {"12.30", "12.3"},
        {"-0.50", "-0.5"},
        {"-0", "0"},
        {"-0.000", "0"},
        {"007.10", "7.1"},
        {"1500", "1500"},
        {"0.005", "0.005"},
        {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345678"},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1e3", std::nullopt},
        {"1,000", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"--1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"\u0661\u0662", std::nullopt},  // digits of another script
        {"NaN", std::nullopt},
    };
    for (const TextCase& c : cases) {
        const auto value = Decimal::fromPlainText(c.input);
        // An assertion, because the body below dereferences the expected text and that is present
        // only when both sides agree.
        ASSERT_EQ(value.has_value(), c.text.has_value()) << c.input;
        if (value) {
            EXPECT_EQ(value->text(), *c.text) << c.input;
            // Reading the normalised text again must give an equal value, so text() may not
            // produce a form the plain reader refuses.
            EXPECT_EQ(Decimal::fromPlainText(value->text()), value) << "the text reads back: " << c.input;
        }
    }
}

TEST(DecimalTest, JsonNumberTextFollowsTheJsonGrammarIncludingExponents) {
    // The exponent moves the point and the text comes out without one: "1.5e-7" is 15 times 10^-8,
    // written "0.00000015". Unlike in the plain reader, a leading zero as in "01" is refused. An
    // exponent too large for any integer type must give nothing rather than wrap around.
    const TextCase cases[] = {
        {"0", "0"},
        {"-0.0", "0"},
        {"12.5", "12.5"},
        {"1e3", "1000"},
        {"1E+3", "1000"},
        {"1.5e-7", "0.00000015"},
        {"-25e-1", "-2.5"},
        {"100000000000000000000", "100000000000000000000"},
        {"01", std::nullopt},
        {"+1", std::nullopt},
        {"1.", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {".5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999999999999999999999", std::nullopt},
    };
    for (const TextCase& c : cases) {
        const auto value = Decimal::fromJsonNumberText(c.input);
        ASSERT_EQ(value.has_value(), c.text.has_value()) << c.input;
        if (value) {
            EXPECT_EQ(value->text(), *c.text) << c.input;
        }
    }
}

TEST(DecimalTest, LimitsAreThirtyEightDigitsAndScaleWithinRangeNeverRounded) {
    const std::string digits38(38, '7');
    EXPECT_EQ(Decimal::fromPlainText(digits38)->text(), digits38);
    // The zero before the point is not significant, so all 38 places are free for the fraction.
    EXPECT_EQ(Decimal::fromPlainText("0." + digits38)->digits(), digits38);
    EXPECT_FALSE(Decimal::fromPlainText(digits38 + "1")) << "39 significant digits are refused, not rounded";
    EXPECT_TRUE(Decimal::fromPlainText(digits38 + "0")) << "trailing zeros are not significant";

    const std::string smallest = "0." + std::string(127, '0') + "1";  // 10^-128
    // Scale counts the places after the point, so 10^-128 has scale 128, the highest accepted; one
    // more zero is refused, not rounded to zero.
    EXPECT_EQ(Decimal::fromPlainText(smallest)->scale(), 128);
    EXPECT_FALSE(Decimal::fromPlainText("0." + std::string(128, '0') + "1"));
    // A positive exponent gives a negative scale: 1e127 is the digit 1 with scale -127, and 1e128
    // falls outside the range.
    EXPECT_EQ(Decimal::fromJsonNumberText("1e127")->scale(), -127);
    EXPECT_FALSE(Decimal::fromJsonNumberText("1e128"));
    // The literal has 201 digits before its exponent, yet its value is 10^100: one significant
    // digit with scale -100, well inside both limits.
    EXPECT_EQ(Decimal::fromJsonNumberText("1" + std::string(200, '0') + "e-100")->text(), "1" + std::string(100, '0'))
        << "only the normalised value counts against the limits";
}

TEST(DecimalTest, ComparesByValue) {
    struct Pair {
        const char* lhs;
        const char* rhs;
        std::strong_ordering order;
    };
    // The rows include values of different scale, where comparing digits alone would mislead:
    // 0.0012 has the digits 12 and 0.002 the digit 2, yet 0.0012 is less. Negative numbers reverse
    // the order of their magnitudes, so -10 is less than -9.99.
    const Pair pairs[] = {
        {"1.0", "1", std::strong_ordering::equal},      {"0", "-0.000", std::strong_ordering::equal},
        {"0.1", "0.10001", std::strong_ordering::less}, {"10", "9.99", std::strong_ordering::greater},
        {"100", "99", std::strong_ordering::greater},   {"0.0012", "0.002", std::strong_ordering::less},
        {"-2", "-1", std::strong_ordering::less},       {"-0.5", "0", std::strong_ordering::less},
        {"0", "0.0000001", std::strong_ordering::less}, {"-10", "-9.99", std::strong_ordering::less},
    };
    for (const Pair& p : pairs) {
        const Decimal lhs = *Decimal::fromPlainText(p.lhs);
        const Decimal rhs = *Decimal::fromPlainText(p.rhs);
        EXPECT_EQ(lhs <=> rhs, p.order) << p.lhs << " vs " << p.rhs;
        // Comparing 0 with an ordering reverses it, so less becomes greater and equal stays equal;
        // each row thus checks both directions.
        EXPECT_EQ(rhs <=> lhs, 0 <=> p.order) << p.rhs << " vs " << p.lhs;
        EXPECT_EQ(lhs == rhs, p.order == 0) << p.lhs << " vs " << p.rhs;
    }
}

TEST(DecimalTest, IntegersAndDoublesConvert) {
    // The smallest 64-bit integer has no positive counterpart in its own type, so negating it as
    // int64 to get the digits would overflow.
    EXPECT_EQ(Decimal::fromInteger(std::numeric_limits<std::int64_t>::min()).text(), "-9223372036854775808");
    EXPECT_EQ(Decimal::fromInteger(1200).text(), "1200");
    EXPECT_EQ(Decimal::fromInteger(0), Decimal());
    EXPECT_FALSE(Decimal().isNegative());
    // The comparison is exact: the result must be the same double the compiler makes of the
    // literal, not merely a close one.
    EXPECT_EQ(Decimal::fromPlainText("0.1")->toDouble(), 0.1);
    EXPECT_EQ(Decimal::fromPlainText("-12.5")->toDouble(), -12.5);
    EXPECT_EQ(Decimal::fromJsonNumberText("2.5e10")->toDouble(), 2.5e10);
}

}  // namespace
}  // namespace tallimo
