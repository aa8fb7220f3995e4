#pragma once
// How every view of the tokens profile shows token counts, costs, percentages, multipliers and
// counts. Locales are ICU identifiers ("en_US", "ja_JP", "zh-Hant"). None of these fails: values
// that are not finite, and negative amounts, show as zero.
#include <string>

namespace tallimo {

/// The precision of the compact form for `value` in `locale`.
struct TokensCompactStyle {
    bool significantDigits = false;  // true: minDigits…maxDigits significant digits
    int minDigits = 0;               // else: minDigits…maxDigits fraction digits
    int maxDigits = 0;
    bool operator==(const TokensCompactStyle&) const = default;
};

/// Compact-name notation; 1–4 significant digits for zh, ja and ko, else 0–1 fraction digits from
/// 100 upward and 0–2 below (judged on the value before compact scaling).
TokensCompactStyle tokensCompactStyle(double value, const std::string& locale);
/// `value` in the locale's short compact form with the precision of tokensCompactStyle.
std::string formatCompact(double value, const std::string& locale);

/// A token count, rounded to whole tokens, in compact form (15.6K).
std::string formatTokenCount(double value, const std::string& locale);
/// A dollar amount in compact form ($2.7K).
std::string formatCompactCost(double value, const std::string& locale);
/// Compact from 1000 upward, else US dollars with two decimals in en_US ($3.50).
std::string formatCost(double value, const std::string& locale);
/// One decimal, grouped, followed by "×" (1.5×).
std::string formatMultiplier(double value);
/// A fraction as a percentage with exactly `fractionDigits` digits, in the user's locale (26%).
std::string formatPercent(double value, int fractionDigits);
/// The same in `locale`, for a share that belongs to a sentence of its own (26.0%, 26,0 %).
std::string formatFixedPercent(double value, int fractionDigits, const std::string& locale);
/// An arrow and the magnitude as a whole percentage (↑ 25%, ↓ 10%).
std::string formatPercentChange(double value);
/// A whole number with the user's locale's grouping (1,234,567).
std::string formatCount(double value);
/// The same in `locale`, for a count that goes with words of another language than the desktop's.
std::string formatCount(double value, const std::string& locale);

}  // namespace tallimo
