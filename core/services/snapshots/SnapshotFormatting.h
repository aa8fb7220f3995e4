#pragma once
// Number and money texts shared by every snapshot builder.
#include <string>

namespace tallimo {

/// The percentage rounded to a whole number (halves away from zero), no grouping, then "%":
/// 42.5 -> "43%", -0.4 -> "0%". A value that is not finite or beyond a 64-bit integer gives "—".
std::string percentText(double percent);

/// `amount` as money with exactly two fraction digits in `currencyCode`: the services give their
/// amounts in US dollars unless they name a currency, and a desktop's own currency never replaces
/// it. Written in `figuresLocale`, the locale of the words beside it (`textLocale`), so a German
/// desktop reads "$37.60" beside English words, never "37,60 €".
std::string currencyText(double amount, const std::string& figuresLocale, const std::string& currencyCode = "USD");

}  // namespace tallimo
