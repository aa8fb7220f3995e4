#pragma once
// Number and money texts shared by every snapshot builder.
#include <optional>
#include <string>

namespace tallimo {

/// The percentage rounded to a whole number (halves away from zero), no grouping, then "%":
/// 42.5 -> "43%", -0.4 -> "0%". A value that is not finite or beyond a 64-bit integer gives "—".
std::string percentText(double percent);

/// `amount` as money with exactly two fraction digits, in `currencyCode`, else the currency of
/// `locale`, else "USD". The number itself is written in the user's current locale, not `locale`.
std::string currencyText(double amount, const std::string& locale,
                         const std::optional<std::string>& currencyCode = std::nullopt);

}  // namespace tallimo
