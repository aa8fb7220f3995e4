#include "core/services/snapshots/SnapshotFormatting.h"

#include <cmath>
#include <cstdint>

#include "core/platform/Text.h"

namespace tallimo {

std::string percentText(double percent) {
    const double rounded = std::round(percent);  // halves away from zero
    // 2^63 is the first value a 64-bit integer cannot hold; below it the conversion is exact.
    if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return "\u2014";
    return std::to_string(static_cast<std::int64_t>(rounded)) + "%";
}

std::string currencyText(double amount, const std::string& figuresLocale, const std::string& currencyCode) {
    return formatCurrency(amount, currencyCode, figuresLocale, 2, 2);
}

}  // namespace tallimo
