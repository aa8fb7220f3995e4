#pragma once
// Unicode and locale rules (ICU). Locales are ICU identifiers ("en_US", "de_DE", "en_US_POSIX");
// time zones are IANA names ("UTC", "Europe/Berlin"). All text is UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"

namespace tallimo {

/// The user's locale and time zone; tests override them. The host's zone is detected again at most
/// once a minute, or when the TZ variable changes.
std::string currentLocale();
std::string currentTimeZone();
void setCurrentLocaleForTesting(const std::string& locale);      // empty restores the default
void setCurrentTimeZoneForTesting(const std::string& timeZone);  // empty restores the default
/// The ICU locale of a POSIX locale value ("de_DE.UTF-8@euro" -> "de_DE"); "C", "POSIX", empty -> "en_US".
std::string localeIdentifierFromPosix(std::string_view value);

/// True for White_Space code points and the line breaks U+000A–U+000D, U+0085, U+2028, U+2029.
bool isWhitespaceOrNewline(char32_t codePoint);
/// `text` without leading and trailing white space and line breaks (Unicode set above).
std::string trimWhitespaceAndNewlines(std::string_view text);
/// True when `text` is valid UTF-8.
bool isValidUtf8(std::string_view text);
/// Decodes UTF-8 into code points; invalid sequences become U+FFFD.
std::u32string utf8ToCodePoints(std::string_view text);
std::string codePointsToUtf8(std::u32string_view codePoints);
/// Number of user-perceived characters (grapheme clusters).
std::size_t graphemeCount(std::string_view text);
/// The first `count` grapheme clusters of `text` (all of it when it has fewer), bytes unchanged.
std::string prefixGraphemes(std::string_view text, std::size_t count);
/// Locale-aware case mapping.
std::string uppercased(std::string_view text, const std::string& locale = currentLocale());
std::string lowercased(std::string_view text, const std::string& locale = currentLocale());
/// First letter of each word upper-case, the rest lower-case, in `locale`.
std::string capitalizedWords(std::string_view text, const std::string& locale = currentLocale());

/// How many ICU formatters, calendars and pattern generators this process has built. Each is built
/// once per thread, locale, pattern and zone and kept, so the count stops growing however many
/// texts are formatted (tests watch it).
std::uint64_t formatterConstructionCount();

/// Formats `date` with an ICU skeleton ("HHmm", "jmm", "MMMd", "yMMMd") in `locale` and `timeZone`.
std::string formatDateSkeleton(Date date, std::string_view skeleton, const std::string& locale,
                               const std::string& timeZone);
/// Formats `date` with an exact ICU pattern ("yyyy-MM-dd") in `locale` and `timeZone`.
/// (Both formatters give an empty text for a date that is not finite; unknown zones act as UTC.)
std::string formatDatePattern(Date date, std::string_view pattern, const std::string& locale,
                              const std::string& timeZone);
/// Parses `text` with an exact ICU pattern; nothing when it does not match the whole text.
std::optional<Date> parseDatePattern(std::string_view text, std::string_view pattern, const std::string& locale,
                                     const std::string& timeZone);
/// The hour-and-minute text in the 24-hour cycle, two digits each, with the locale's separator and
/// no AM/PM marker ("21:05").
std::string formatHourMinute(Date date, const std::string& locale, const std::string& timeZone);
/// The start of the Gregorian calendar day containing `date` in `timeZone`.
Date startOfDay(Date date, const std::string& timeZone);
/// Whole calendar days from the day of `from` to the day of `to` in `timeZone` (negative when earlier).
int calendarDaysBetween(Date from, Date to, const std::string& timeZone);
/// Calendar fields of `date` in `timeZone` (all zero for a date that is not finite).
struct CalendarFields {
    int year, month, day, hour, minute, second, weekday;  // weekday: 1 = Sunday … 7 = Saturday
};
CalendarFields calendarFields(Date date, const std::string& timeZone);
/// The date of the given calendar fields in `timeZone`; nothing for invalid fields. A wall time
/// skipped by daylight saving moves forward by the gap; one that occurs twice is its first occurrence.
std::optional<Date> dateFromFields(int year, int month, int day, int hour, int minute, int second,
                                   const std::string& timeZone);
/// Adds calendar days (keeping the wall-clock time across daylight-saving changes).
Date addingDays(Date date, int days, const std::string& timeZone);

/// `date` relative to `now` in `locale`, in words of the largest whole unit (second to year), using
/// the language's own names where it has them: "5 minutes ago", "yesterday", "in 2 hours", "now".
std::string formatRelativeDate(Date date, Date now, const std::string& locale);

/// Decimal number formatting in `locale` with the given fraction digits (grouping on).
std::string formatNumber(double value, int minFractionDigits, int maxFractionDigits, const std::string& locale);
/// Percent formatting in `locale` of a fraction (0.42 -> "42%").
std::string formatPercent(double fraction, int maxFractionDigits, const std::string& locale);
/// Currency formatting in `locale` of an ISO 4217 `currencyCode` (any case); a code that is not
/// three letters gives the plain amount with two fraction digits, a space and the code.
std::string formatCurrency(double value, const std::string& currencyCode, const std::string& locale);
/// Currency formatting as above with the given fraction digits instead of the currency's own.
std::string formatCurrency(double value, const std::string& currencyCode, const std::string& locale,
                           int minFractionDigits, int maxFractionDigits);
/// The ISO 4217 code of the currency used in `locale`'s region; nothing when it has none.
std::optional<std::string> currencyCodeOfLocale(const std::string& locale);

/// True when the whole `text` matches the ICU regular expression `pattern`.
bool regexFullMatch(std::string_view pattern, std::string_view text);

}  // namespace tallimo
