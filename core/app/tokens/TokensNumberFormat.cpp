/*
 * Turns numbers into display text through ICU formatters. Token counts and compact costs run
 * through formatCompact, which takes its precision from tokensCompactStyle, while the remaining
 * functions fix the number of decimals themselves. Amounts are first brought to a finite value of
 * zero or more, then a formatter from formatterFor is configured for the case at hand. Nothing is
 * kept between calls.
 */
#include "core/app/tokens/TokensNumberFormat.h"

#include <cmath>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Text.h"

namespace tallimo {
namespace {

namespace number = icu::number;

// NaN, both infinities, negatives and negative zero all become 0, so no minus sign reaches the
// text.
double nonNegativeFinite(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// An ICU error at either step gives an empty string rather than an exception.
std::string render(const number::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = formatter.formatDouble(value, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text = formatted.toString(status);
    if (U_FAILURE(status)) return {};
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

number::LocalizedNumberFormatter formatterFor(const std::string& locale) {
    return number::NumberFormatter::withLocale(icu::Locale(locale.c_str())).roundingMode(UNUM_ROUND_HALFEVEN);
}

}  // namespace

TokensCompactStyle tokensCompactStyle(double value, const std::string& locale) {
    const std::string language = icu::Locale(locale.c_str()).getLanguage();
    // Significant digits count after scaling to the locale's unit: 12345678 in Chinese is
    // 1234.5678 ten-thousands and shows as 1235 of them.
    if (language == "zh" || language == "ja" || language == "ko") return {true, 1, 4};
    // The limit looks at the unscaled value, so 1234 gets one decimal (1.2K) although its scaled
    // number is below 100.
    return value >= 100 ? TokensCompactStyle{false, 0, 1} : TokensCompactStyle{false, 0, 2};
}

std::string formatCompact(double value, const std::string& locale) {
    const auto style = tokensCompactStyle(value, locale);
    const auto precision = style.significantDigits
                               ? number::Precision::minMaxSignificantDigits(style.minDigits, style.maxDigits)
                               : number::Precision::minMaxFraction(style.minDigits, style.maxDigits);
    return render(formatterFor(locale).notation(number::Notation::compactShort()).precision(precision), value);
}

// Rounding comes before the style is chosen, so 99.6 is judged as 100 and 0.4 shows as 0.
std::string formatTokenCount(double value, const std::string& locale) {
    return formatCompact(std::round(nonNegativeFinite(value)), locale);
}

std::string formatCompactCost(double value, const std::string& locale) {
    // Appending (rather than "$" + text) sidesteps a false -Wrestrict of GCC 12 at -O3.
    std::string text = "$";
    text += formatCompact(nonNegativeFinite(value), locale);
    return text;
}

// The limit is tested before rounding: 999.996 stays in the two-decimal form and shows as
// $1,000.00, while 1000 shows as $1K.
std::string formatCost(double value, const std::string& locale) {
    const double amount = nonNegativeFinite(value);
    if (amount >= 1000) return formatCompactCost(amount, locale);
    UErrorCode status = U_ZERO_ERROR;
    const icu::CurrencyUnit usd(u"USD", status);
    if (U_FAILURE(status)) return {};
    return render(formatterFor(kTokensEnglishLocale).unit(usd).precision(number::Precision::fixedFraction(2)), amount);
}

std::string formatMultiplier(double value) {
    const double factor = nonNegativeFinite(value);
    return render(formatterFor(kTokensEnglishLocale)
                      .precision(number::Precision::fixedFraction(1))
                      .grouping(UNUM_GROUPING_AUTO),
                  factor) +
           "\u00D7";
}

std::string formatPercent(double value, int fractionDigits) {
    return formatFixedPercent(value, fractionDigits, currentLocale());
}

// The percent unit adds just the sign, so the scale must multiply by 100: 0.26 becomes 26%. A
// negative digit count is treated as 0.
std::string formatFixedPercent(double value, int fractionDigits, const std::string& locale) {
    const double fraction = nonNegativeFinite(value);
    const int digits = std::max(0, fractionDigits);
    return render(formatterFor(locale)
                      .unit(icu::NoUnit::percent())
                      .scale(number::Scale::powerOfTen(2))
                      .precision(number::Precision::fixedFraction(digits)),
                  fraction);
}

// The arrow carries the sign and the magnitude drops it. An infinite change keeps its arrow but
// shows 0%.
std::string formatPercentChange(double value) {
    const double magnitude = std::isfinite(value) ? std::fabs(value) : 0;
    // A value that is not a number is not "0 or more", so it takes the down arrow.
    const char* arrow = value >= 0 ? "\u2191" : "\u2193";
    return std::string(arrow) + " " + formatPercent(magnitude, 0);
}

std::string formatCount(double value) { return formatCount(value, currentLocale()); }

// The cap of 9.2e18 lies just below the signed 64-bit maximum of about 9.223e18; without it the
// cast of a larger double would be undefined.
std::string formatCount(double value, const std::string& locale) {
    const double whole = std::round(nonNegativeFinite(value));
    // Beyond 64 bits the count is shown as the largest representable one.
    const double clamped = std::min(whole, 9.2e18);
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = formatterFor(locale)
                               .grouping(UNUM_GROUPING_AUTO)
                               .precision(number::Precision::integer())
                               .formatInt(static_cast<std::int64_t>(clamped), status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text = formatted.toString(status);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

}  // namespace tallimo
