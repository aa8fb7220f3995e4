/*
 * Converts day keys and ISO timestamps to instants and back, and does day and week arithmetic on
 * them. The central form is a count of days since 1970-01-01 in UTC: text becomes a day number,
 * which is moved or compared as an integer and split back into year, month and day. Zones other
 * than kTokensCalendarTimeZone go through the platform's calendar functions instead. Instants
 * outside kMaxAbsSeconds are turned away before they become integers, and callers then get an
 * empty optional, an all-zero key or their instant unchanged.
 */
#include "core/app/tokens/TokensCalendar.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <unicode/locid.h>

#include "core/platform/Text.h"

namespace tallimo {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The calendar's range: about ±31 million years around 2001, well inside exact doubles.
constexpr double kMaxAbsSeconds = 1e15;

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 12 is 0 with
// remainder -1, so the quotient is lowered to -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm), in 128 bits so
// any 64-bit year is safe before the range check.
__int128 daysFromCivil(__int128 y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the shifted year.
    y -= m <= 2;
    const __int128 era = (y >= 0 ? y : y - 399) / 400;
    const __int128 yoe = y - era * 400;
    const __int128 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306 and doe 135080, so 584388 +
    // 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil for one day number. It leaves the weekday to the caller.
TokensCalendarFields civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    TokensCalendarFields fields;
    fields.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    fields.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    fields.year = yoe + era * 400 + (fields.month <= 2 ? 1 : 0);
    return fields;
}

// Keeps NaN, infinities and huge values from reaching the casts to 64-bit integers, which would be
// undefined for them.
bool inRange(double unixSeconds) { return std::isfinite(unixSeconds) && std::fabs(unixSeconds) <= kMaxAbsSeconds; }

// Floors rather than truncates, so one second before 1970 belongs to day -1 and not to day 0.
std::optional<std::int64_t> unixDay(Date instant) {
    const double unix = instant.unixSeconds();
    if (!inRange(unix)) return std::nullopt;
    return static_cast<std::int64_t>(std::floor(unix / kSecondsPerDay));
}

std::optional<Date> dateOfUnixDay(__int128 day) {
    const __int128 limit = static_cast<__int128>(kMaxAbsSeconds / kSecondsPerDay);
    // Tested while still in 128 bits: after it, narrowing the day and multiplying it by 86400
    // cannot overflow.
    if (day > limit || day < -limit) return std::nullopt;
    return Date::fromUnix(static_cast<double>(static_cast<std::int64_t>(day) * kSecondsPerDay));
}

// One field of a day key: optional "+", then ASCII digits, within 64 bits.
std::optional<std::int64_t> readField(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Checked before the multiplication, since signed overflow would be undefined.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string formatDayKey(std::int64_t year, int month, int day) {
    return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
}

// The second modulo keeps days before 1970 positive: day -5 gives -1, then 6, and so weekday 7, a
// Saturday.
int weekdayOfUnixDay(std::int64_t day) {
    // 1970-01-01 was a Thursday (weekday 5 with Sunday = 1).
    return static_cast<int>(((day + 4) % 7 + 7) % 7) + 1;
}

// --- ISO 8601 internet date-time ---

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    // The bounds test comes before the first read, and `out` is written only when every character
    // was a digit.
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// `month` must already be 1 to 12, as it indexes the table. The parser's range test checks the
// month first and short-circuits.
int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return kDays[month - 1];
}

std::optional<Date> parseInternetDateTime(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The order matters: the length is known to be at least 19 before the fixed separators are
    // indexed.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::size_t at = 19;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        double scale = 0.1;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A dot needs at least one digit after it.
        if (at == first) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        int oh, om;
        // The offset must have the form +hh:mm. A missing zone is refused below, so a time without
        // one is not taken as UTC.
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const auto days =
        static_cast<std::int64_t>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
    // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00. The fraction is
    // added last, to keep the whole seconds in integer arithmetic.
    const double unix = static_cast<double>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds);
    return Date::fromUnix(unix + fraction);
}

}  // namespace

// Gives midnight UTC of the day. Empty pieces between dashes are skipped and no padding is
// required, so "2024-1-5" reads like "2024-01-05"; a fourth non-empty piece refuses the key.
std::optional<Date> tokensDate(std::string_view key) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t dash = key.find('-', start);
        const std::size_t end = dash == std::string_view::npos ? key.size() : dash;
        if (end > start) {
            if (fields.size() == 3) return std::nullopt;
            fields.push_back(key.substr(start, end - start));
        }
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (fields.size() != 3) return std::nullopt;
    const auto year = readField(fields[0]);
    const auto month = readField(fields[1]);
    const auto day = readField(fields[2]);
    if (!year || !month || !day) return std::nullopt;
    // Out-of-range months and days carry into the next units, as calendar arithmetic does.
    const std::int64_t monthIndex = *month - 1;
    // "2024-14-01" has month index 13, which carries one year and leaves month 2 of 2025.
    // "2024-00-10" has index -1, which floorDiv turns into December 2023.
    const __int128 normalizedYear = static_cast<__int128>(*year) + floorDiv(monthIndex, 12);
    const auto normalizedMonth = static_cast<unsigned>(monthIndex - floorDiv(monthIndex, 12) * 12 + 1);
    // Days are counted on from the first of the month, so "2023-02-30" lands on 2 March.
    const __int128 dayNumber = daysFromCivil(normalizedYear, normalizedMonth, 1) + (static_cast<__int128>(*day) - 1);
    return dateOfUnixDay(dayNumber);
}

std::optional<TokensCalendarFields> tokensCalendarFields(Date instant) {
    const auto day = unixDay(instant);
    if (!day) return std::nullopt;
    auto fields = civilFromDays(*day);
    fields.weekday = weekdayOfUnixDay(*day);
    return fields;
}

std::string tokensDayKey(Date instant) {
    const auto fields = tokensCalendarFields(instant);
    if (!fields) return formatDayKey(0, 0, 0);
    return formatDayKey(fields->year, fields->month, fields->day);
}

// The range is checked before the platform calendar is asked, so an instant outside it gives the
// same zero key as tokensDayKey.
std::string tokensLocalDayKey(Date instant, const std::string& timeZone) {
    if (timeZone == kTokensCalendarTimeZone) return tokensDayKey(instant);
    if (!inRange(instant.unixSeconds())) return formatDayKey(0, 0, 0);
    const auto fields = calendarFields(instant, timeZone);
    return formatDayKey(fields.year, fields.month, fields.day);
}

std::optional<int> tokensWeekdayIndex(std::string_view key) {
    const auto date = tokensDate(key);
    if (!date) return std::nullopt;
    const auto fields = tokensCalendarFields(*date);
    if (!fields) return std::nullopt;
    // Weekdays run from 1 for Sunday to 7 for Saturday; this makes them 0 to 6, still with Sunday
    // first.
    return (fields->weekday + 6) % 7;
}

// Text that fails as a full timestamp can still give its day: "2024-01-05 10:00" has no T and
// becomes midnight UTC of that date.
std::optional<Date> tokensTimestamp(std::string_view text) {
    if (auto instant = parseInternetDateTime(text)) return instant;
    // The first ten characters (code points, not bytes) as a day key.
    const std::u32string codePoints = utf8ToCodePoints(text);
    if (codePoints.size() < 10) return std::nullopt;
    return tokensDate(codePointsToUtf8(std::u32string_view(codePoints).substr(0, 10)));
}

// Keeps the time of day. The result is checked as well as the input, since the move itself can
// leave the range.
std::optional<Date> tokensAddingDays(Date instant, std::int64_t days) {
    const double unix = instant.unixSeconds();
    if (!inRange(unix)) return std::nullopt;
    const double moved = unix + static_cast<double>(days) * kSecondsPerDay;
    if (!inRange(moved)) return std::nullopt;
    return Date::fromUnix(moved);
}

// Counts UTC day boundaries, not spans of 24 hours: 23:59 to 00:01 the next day is 1. The result
// is negative when `to` falls on an earlier day.
std::optional<std::int64_t> tokensDaysBetween(Date from, Date to) {
    const auto a = unixDay(from);
    const auto b = unixDay(to);
    if (!a || !b) return std::nullopt;
    return *b - *a;
}

// Both ends are included, in ascending order. A missing or unreadable key, or a start after the
// end, gives an empty list.
std::vector<std::string> tokensDayKeys(const std::optional<std::string>& first, std::string_view last) {
    if (!first) return {};
    const auto start = tokensDate(*first);
    const auto end = tokensDate(last);
    if (!start || !end || *start > *end) return {};
    const auto endDay = unixDay(*end);
    // Keep the most recent days when the span is implausibly long.
    const auto startDay = std::max(*unixDay(*start), *endDay - (kTokensMaxAnalysedDays - 1));
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(*endDay - startDay + 1));
    for (std::int64_t day = startDay; day <= *endDay; ++day) {
        const auto fields = civilFromDays(day);
        keys.push_back(formatDayKey(fields.year, fields.month, fields.day));
    }
    return keys;
}

// The `count` days that end the day before `key`: 3 before 2024-03-01 gives 27, 28 and 29
// February. With 0 the first day falls after the last, so the list is empty.
std::vector<std::string> tokensPreviousDayKeys(std::string_view key, std::int64_t count) {
    const auto date = tokensDate(key);
    if (!date) return {};
    const auto first = tokensAddingDays(*date, -count);
    const auto last = tokensAddingDays(*date, -1);
    if (!first || !last) return {};
    return tokensDayKeys(tokensDayKey(*first), tokensDayKey(*last));
}

Date tokensWeekStart(Date instant, const std::string& timeZone) {
    if (timeZone == kTokensCalendarTimeZone) {
        const auto day = unixDay(instant);
        if (!day) return instant;
        const int weekday = weekdayOfUnixDay(*day);
        // (weekday + 5) % 7 is the number of days since Monday: 0 for Monday (2) and 6 for Sunday
        // (1).
        const auto monday = dateOfUnixDay(static_cast<__int128>(*day) - (weekday + 5) % 7);
        return monday ? *monday : instant;
    }
    if (!inRange(instant.unixSeconds())) return instant;
    const auto fields = calendarFields(instant, timeZone);
    const Date dayStart = startOfDay(instant, timeZone);
    // Steps back by calendar days in the zone, because a local day can last 23 or 25 hours when
    // clocks change.
    return addingDays(dayStart, -((fields.weekday + 5) % 7), timeZone);
}

std::string tokensDisplayLocaleIdentifier(std::string_view preferredLocalization) {
    if (preferredLocalization.empty()) return "en";
    if (preferredLocalization == "zh-Hant-HK") return "zh-Hant";
    return std::string(preferredLocalization);
}

// Worked out once, on the first call, and kept: a later change of the current locale is not picked
// up.
const std::string& tokensDisplayLocale() {
    static const std::string locale = [] {
        // The user's language, with its script where the language is written in more than one.
        icu::Locale user(currentLocale().c_str());
        std::string language = user.getLanguage();
        if (language.empty()) return tokensDisplayLocaleIdentifier("");
        if (language == "zh") {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale full(user);
            // Fills in the script a region implies, such as Hant for zh_TW. If that fails, the
            // script stays empty and plain "zh" is used.
            full.addLikelySubtags(status);
            const std::string script = U_SUCCESS(status) ? full.getScript() : "";
            std::string identifier = script.empty() ? language : language + "-" + script;
            // The region is read from the user's own locale, not the completed one. The resulting
            // "zh-Hant-HK" is then folded to "zh-Hant".
            if (script == "Hant" && std::string(user.getCountry()) == "HK") identifier += "-HK";
            return tokensDisplayLocaleIdentifier(identifier);
        }
        return tokensDisplayLocaleIdentifier(language);
    }();
    return locale;
}

}  // namespace tallimo
