#pragma once
// The one calendar of all profile analysis: Gregorian at GMT, so a day key names the same day on
// every machine. Only "today" comes from the user's own time zone (tokensLocalDayKey).
// A day key is "%04d-%02d-%02d" (2025-03-07); its fixed width makes text order date order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"

namespace tallimo {

/// The time zone of the analysis calendar (zero seconds from GMT).
inline constexpr const char* kTokensCalendarTimeZone = "GMT";

/// Calendar fields of an instant; weekday 1 = Sunday … 7 = Saturday.
struct TokensCalendarFields {
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    int weekday = 0;
};

/// The start (midnight GMT) of the day named by `key`. Fields are split at "-" (empty fields
/// dropped); out-of-range months and days carry over (2024-02-30 is 1 March 2024). Nothing when the
/// text is not three decimal fields or the date is beyond the calendar.
std::optional<Date> tokensDate(std::string_view key);
/// The day key of an instant in the analysis calendar.
std::string tokensDayKey(Date instant);
/// The day key of an instant in the Gregorian calendar of `timeZone` (the user's "today").
std::string tokensLocalDayKey(Date instant, const std::string& timeZone);
/// 0 for Sunday … 6 for Saturday; nothing when the key does not parse.
std::optional<int> tokensWeekdayIndex(std::string_view key);
/// An instant of the leaderboard service: ISO 8601 with or without fractional seconds, else the
/// start of the day of the first ten characters. Nothing otherwise.
std::optional<Date> tokensTimestamp(std::string_view text);

/// Fields of `instant` in the analysis calendar; nothing beyond the calendar's range.
std::optional<TokensCalendarFields> tokensCalendarFields(Date instant);
/// `instant` moved by whole days in the analysis calendar; nothing beyond the calendar's range.
std::optional<Date> tokensAddingDays(Date instant, std::int64_t days);
/// Whole days from the day of `from` to the day of `to` in the analysis calendar.
std::optional<std::int64_t> tokensDaysBetween(Date from, Date to);

/// The consecutive day keys from `first` to `last`, both included; empty when `first` is absent,
/// either does not parse or `first` is after `last`.
std::vector<std::string> tokensDayKeys(const std::optional<std::string>& first, std::string_view last);

/// The longest span of days any analysis walks: a profile never covers more, and a damaged reply or
/// cache claiming millennia must not make the app walk (or allocate) millions of days at every start.
inline constexpr std::int64_t kTokensMaxAnalysedDays = 100 * 366;
/// The `count` day keys just before `key`.
std::vector<std::string> tokensPreviousDayKeys(std::string_view key, std::int64_t count);

/// The first instant of the Monday of the week containing `instant` in the Gregorian calendar of
/// `timeZone`; the instant itself when that date cannot be produced.
Date tokensWeekStart(Date instant, const std::string& timeZone);

/// The locale of the app's display language: the user's language with its script, "en" when
/// unknown ("zh-Hant-HK" becomes "zh-Hant"). Worked out once per process.
const std::string& tokensDisplayLocale();
/// The display-locale rule for one preferred localisation identifier.
std::string tokensDisplayLocaleIdentifier(std::string_view preferredLocalization);
/// "en_US".
inline constexpr const char* kTokensEnglishLocale = "en_US";

}  // namespace tallimo
