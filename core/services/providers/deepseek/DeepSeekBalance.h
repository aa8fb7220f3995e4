#pragma once
// The balance of one DeepSeek account as the application shows it and exports it to the widget
// host (under the connection's prefix and "deepSeekBalance"). The amounts are exact decimals: the
// exported JSON carries their digits as JSON numbers, and reading it back gives the same amounts.
#include <optional>
#include <string>
#include <string_view>

#include "core/services/providers/Decimal.h"

namespace tallimo {

struct DeepSeekBalance {
    std::string currency;  // as the service sent it, neither trimmed nor case-folded
    Decimal total;
    Decimal granted;
    Decimal toppedUp;
    bool isAvailable = false;  // the answer's "is_available", carried unchanged

    /// Amounts compare by value (Decimal is normalised, so 1.0 equals 1).
    bool operator==(const DeepSeekBalance&) const = default;

    /// Compact JSON with exactly the members "currency", "total", "granted", "toppedUp" and
    /// "isAvailable"; the amounts are JSON numbers written with all their digits, no exponent.
    std::string encoded() const;
    /// The record in `bytes`: all five members are required (a null counts as missing), the amounts
    /// as JSON numbers read digit for digit, other members ignored. Nothing when the bytes are not
    /// such a record or an amount is outside Decimal's limits.
    static std::optional<DeepSeekBalance> decoded(std::string_view bytes);
};

}  // namespace tallimo
