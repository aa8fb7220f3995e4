#pragma once
// An exact base-10 number for money amounts that services send as text and that our exported
// records carry as JSON numbers. A double would turn "0.10" into 0.1000000000000000055…; this type
// keeps the digits as they were sent, so an amount survives any number of export and import rounds.
//
// Value = (negative ? -1 : 1) × digits × 10^(-scale). Values are kept normalised (no leading zeros,
// no trailing zeros in the coefficient, zero is "0" with scale 0 and never negative), so equal
// numbers have equal fields and 1.0 == 1.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

class Decimal {
public:
    /// Limits of the type: up to 38 significant digits and a scale of -127 … 128 (10^127 down to
    /// 10^-128). Texts outside them are refused rather than rounded, so a value is never changed.
    static constexpr std::size_t maxDigits = 38;
    static constexpr int minScale = -127;
    static constexpr int maxScale = 128;

    /// Zero.
    Decimal() = default;
    static Decimal fromInteger(std::int64_t value);

    /// Reads exactly "-?[0-9]+(\.[0-9]+)?" (ASCII digits, a point as separator, nothing around
    /// it). Nothing for any other text or a value outside the limits.
    static std::optional<Decimal> fromPlainText(std::string_view text);
    /// Reads a JSON number text (RFC 8259: "-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?").
    /// Nothing for any other text or a value outside the limits.
    static std::optional<Decimal> fromJsonNumberText(std::string_view text);

    bool isNegative() const { return negative_; }
    bool isZero() const { return digits_ == "0"; }
    /// The coefficient's digits without sign ("0" for zero).
    const std::string& digits() const { return digits_; }
    /// Digits after the decimal point (negative: zeros that follow the coefficient).
    int scale() const { return scale_; }

    /// Plain text without exponent, as accepted by fromPlainText: "-12.3", "0", "1500", "0.005".
    /// It is also a valid JSON number.
    std::string text() const;
    /// The nearest double, for display and arithmetic that need not be exact.
    double toDouble() const;

    friend bool operator==(const Decimal&, const Decimal&) = default;
    friend std::strong_ordering operator<=>(const Decimal& lhs, const Decimal& rhs);

private:
    // From sign, a digit string (ASCII digits, leading zeros allowed) and its scale; nothing when
    // the normalised value is outside the limits.
    static std::optional<Decimal> make(bool negative, std::string digits, std::int64_t scale);

    bool negative_ = false;
    std::string digits_ = "0";
    int scale_ = 0;
};

}  // namespace tallimo
