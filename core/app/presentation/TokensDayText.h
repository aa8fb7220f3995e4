#pragma once
// The date text of a day key in a locale, from a date skeleton that the locale arranges ("12. Dez.
// 2025" in German, "Dec 12, 2025" in English). Day keys are Gregorian days at GMT+0, so they are
// written in that calendar and zone whatever calendar the locale would choose (a Thai locale counts
// Buddhist years). The Usage page's day titles and the receipt's dates share it.
#include <string>
#include <string_view>

namespace tallimo {

/// `locale` (en_US when empty) asking for the Gregorian calendar, so that the texts of one view or
/// receipt count years alike whatever calendar the locale would choose.
std::string gregorianLocale(const std::string& locale);

/// The locale the Usage page writes its dates, weekdays and month names in: that of the page's words
/// (the sentence "Tokens"), so no German date stands among words the string table leaves English.
std::string tokensDateLocale(const std::string& locale);

/// The day of `key` formatted with `skeleton` in `locale`; the key itself when it is not a day.
std::string tokensDayText(std::string_view key, const std::string& locale, std::string_view skeleton);

/// A day's title: "Dec 12, 2025".
std::string tokensDayTitle(std::string_view key, const std::string& locale);
/// A day's title with its weekday: "Friday, December 12, 2025".
std::string tokensLongDayTitle(std::string_view key, const std::string& locale);
/// A day without its year: "Dec 12".
std::string tokensShortDay(std::string_view key, const std::string& locale);

}  // namespace tallimo
