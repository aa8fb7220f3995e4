/*
 * Parses, normalises, prints and compares exact decimals. The two text parsers and fromInteger
 * each reduce their input to a sign, a digit string and a scale and pass these to make, which
 * alone strips zeros and enforces the limits. Printing and ordering rely on that normal form, so a
 * value with more than its default fields must come from make.
 */
#include "core/services/providers/Decimal.h"

#include <algorithm>
#include <charconv>

namespace tallimo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of ASCII digits at `position`.
std::size_t digitRun(std::string_view text, std::size_t position) {
    std::size_t end = position;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end - position;
}

}  // namespace

// Strips leading zeros, then trailing ones, lowering the scale by one for each trailing zero
// removed. For digits "00120" with scale 1, "120" becomes "12" and the scale drops to 0, which is
// still the value 12.
std::optional<Decimal> Decimal::make(bool negative, std::string digits, std::int64_t scale) {
    const auto firstNonZero = digits.find_first_not_of('0');
    // Zero in any spelling ends here, before sign and scale are looked at: "-0.00" loses its sign,
    // and "0e999" is accepted although its scale is far outside the limits.
    if (firstNonZero == std::string::npos) return Decimal();
    digits.erase(0, firstNonZero);
    const auto lastNonZero = digits.find_last_not_of('0');
    scale -= static_cast<std::int64_t>(digits.size() - 1 - lastNonZero);
    digits.erase(lastNonZero + 1);
    // Checked after the zeros are gone, so a 1 followed by 50 zeros passes as one digit with scale
    // -50.
    if (digits.size() > maxDigits || scale < minScale || scale > maxScale) return std::nullopt;
    Decimal value;
    value.negative_ = negative;
    value.digits_ = std::move(digits);
    value.scale_ = static_cast<int>(scale);
    return value;
}

Decimal Decimal::fromInteger(std::int64_t value) {
    // The magnitude of INT64_MIN does not fit in an int64, so it is built from the unsigned form.
    const bool negative = value < 0;
    // Unsigned subtraction wraps modulo 2^64, so INT64_MIN, which casts to 2^63, gives 2^63 again,
    // the wanted magnitude.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // make cannot refuse here: an int64 has at most 19 digits, and its scale ends between -18 and
    // 0.
    return *make(negative, std::to_string(magnitude), 0);
}

std::optional<Decimal> Decimal::fromPlainText(std::string_view text) {
    std::size_t position = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++position;
    const std::size_t integerDigits = digitRun(text, position);
    // Leading zeros are allowed, unlike in the JSON form: "007" reads as 7.
    if (integerDigits == 0) return std::nullopt;
    std::string digits(text.substr(position, integerDigits));
    position += integerDigits;
    std::size_t fractionDigits = 0;
    if (position < text.size() && text[position] == '.') {
        ++position;
        fractionDigits = digitRun(text, position);
        if (fractionDigits == 0) return std::nullopt;
        // The point is dropped and remembered as the scale: "12.30" becomes "1230" with scale 2,
        // which make reduces to "123" with scale 1.
        digits.append(text.substr(position, fractionDigits));
        position += fractionDigits;
    }
    if (position != text.size()) return std::nullopt;
    return make(negative, std::move(digits), static_cast<std::int64_t>(fractionDigits));
}

std::optional<Decimal> Decimal::fromJsonNumberText(std::string_view text) {
    std::size_t position = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++position;
    const std::size_t integerDigits = digitRun(text, position);
    // A leading zero must stand alone before the point or exponent: "0" and "0.5" pass, "01" does
    // not.
    if (integerDigits == 0 || (integerDigits > 1 && text[position] == '0')) return std::nullopt;
    std::string digits(text.substr(position, integerDigits));
    position += integerDigits;
    std::int64_t scale = 0;
    if (position < text.size() && text[position] == '.') {
        ++position;
        const std::size_t fractionDigits = digitRun(text, position);
        if (fractionDigits == 0) return std::nullopt;
        digits.append(text.substr(position, fractionDigits));
        position += fractionDigits;
        scale = static_cast<std::int64_t>(fractionDigits);
    }
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        bool negativeExponent = false;
        if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
            negativeExponent = text[position] == '-';
            ++position;
        }
        const std::size_t exponentDigits = digitRun(text, position);
        if (exponentDigits == 0) return std::nullopt;
        // Saturates far beyond any text's length, so the sum with the fraction digits stays exact
        // enough for make() to refuse it.
        std::int64_t exponent = 0;
        for (std::size_t i = 0; i < exponentDigits; ++i) {
            exponent = std::min<std::int64_t>(exponent * 10 + (text[position + i] - '0'), 1'000'000'000'000);
        }
        position += exponentDigits;
        // A positive exponent moves the point right and so lowers the scale. "1.5e3" has digits
        // "15" and scale 1 - 3 = -2, which is 1500.
        scale += negativeExponent ? exponent : -exponent;
    }
    if (position != text.size()) return std::nullopt;
    return make(negative, std::move(digits), scale);
}

std::string Decimal::text() const {
    std::string result = negative_ ? "-" : "";
    // The scale is zero or counts the zeros to append: "15" with scale -2 prints "1500".
    if (scale_ <= 0) {
        result += digits_;
        result.append(static_cast<std::size_t>(-scale_), '0');
        return result;
    }
    const auto fraction = static_cast<std::size_t>(scale_);
    // With as many digits as decimals the other branch runs, so "25" with scale 2 prints "0.25"
    // and never starts with a point. "5" with scale 3 gets two padding zeros: "0.005".
    if (digits_.size() > fraction) {
        result += digits_.substr(0, digits_.size() - fraction);
        result += '.';
        result += digits_.substr(digits_.size() - fraction);
    } else {
        result += "0.";
        result.append(fraction - digits_.size(), '0');
        result += digits_;
    }
    return result;
}

double Decimal::toDouble() const {
    // from_chars is locale-independent and rounds to the nearest double.
    const std::string plain = text();
    double value = 0;
    // The result code is not needed: text() is always a complete number, and the limits keep a
    // nonzero magnitude between 10^-128 and 10^165, well inside a double's range.
    std::from_chars(plain.data(), plain.data() + plain.size(), value);
    return value;
}

std::strong_ordering operator<=>(const Decimal& lhs, const Decimal& rhs) {
    const int lhsSign = lhs.isZero() ? 0 : (lhs.negative_ ? -1 : 1);
    const int rhsSign = rhs.isZero() ? 0 : (rhs.negative_ ? -1 : 1);
    if (lhsSign != rhsSign) return lhsSign <=> rhsSign;
    if (lhsSign == 0) return std::strong_ordering::equal;

    // Compare magnitudes: first by the position of the leading digit, then digit by digit.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    // The number of digits before the point, negative when zeros follow it: 12.3 gives 3 - 1 = 2,
    // 0.005 gives 1 - 3 = -2. Without leading zeros in the coefficients, the larger lead is the
    // larger magnitude.
    const auto lhsLead = static_cast<long>(lhs.digits_.size()) - lhs.scale_;
    const auto rhsLead = static_cast<long>(rhs.digits_.size()) - rhs.scale_;
    if (lhsLead != rhsLead) {
        magnitude = lhsLead <=> rhsLead;
    } else {
        const std::size_t length = std::max(lhs.digits_.size(), rhs.digits_.size());
        // The shorter coefficient is read as if padded with zeros: 12 against 12.5 compares "120"
        // with "125".
        for (std::size_t i = 0; i < length && magnitude == 0; ++i) {
            const char a = i < lhs.digits_.size() ? lhs.digits_[i] : '0';
            const char b = i < rhs.digits_.size() ? rhs.digits_[i] : '0';
            magnitude = a <=> b;
        }
    }
    // For two negative numbers the larger magnitude is the smaller value, so the result is
    // reversed: -2 against -1 gives less.
    return lhsSign > 0 ? magnitude : 0 <=> magnitude;
}

}  // namespace tallimo
