#include "core/platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/regex.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tallimo {

namespace {

constexpr const char* kFallbackLocale = "en_US";

std::mutex overrideMutex;
std::string localeOverride;
std::string timeZoneOverride;

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::Locale makeLocale(const std::string& locale) { return icu::Locale(locale.c_str()); }

// Unknown zone names give ICU's "Etc/Unknown", which behaves as UTC.
icu::TimeZone* makeZone(const std::string& timeZone) { return icu::TimeZone::createTimeZone(toUnicode(timeZone)); }

// ICU counts milliseconds since 1970.
UDate toUDate(Date date) { return date.unixSeconds() * 1000.0; }
Date fromUDate(UDate millis) { return Date::fromUnix(millis / 1000.0); }

bool usable(Date date) { return std::isfinite(date.secondsSinceReferenceDate); }

std::atomic<std::uint64_t> formatterConstructions{0};

// ICU formatters and calendars cost far more to build than to use (a refresh formats thousands of
// cards), so each is built once per locale, pattern and zone and kept. The caches are per thread:
// a date formatter or calendar changes as it formats, and a shared one would need a lock the GUI
// thread could wait on. A full cache starts over, which bounds what a thread keeps.
template <typename Value>
class KeptFormatters {
public:
    // The kept value for `key`, made by `make` (a unique_ptr, null when ICU fails) when missing.
    template <typename Make>
    Value* get(const std::string& key, Make&& make) {
        if (auto found = kept_.find(key); found != kept_.end()) return found->second.get();
        std::unique_ptr<Value> made = make();
        formatterConstructions.fetch_add(1, std::memory_order_relaxed);
        if (!made) return nullptr;
        if (kept_.size() >= kLimit) kept_.clear();
        return kept_.emplace(key, std::move(made)).first->second.get();
    }

private:
    static constexpr std::size_t kLimit = 64;
    std::map<std::string, std::unique_ptr<Value>> kept_;
};

// Parts of a cache key, kept apart by a byte no locale, zone or pattern holds.
std::string cacheKey(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (const auto part : parts) {
        key.append(part);
        key.push_back('\0');
    }
    return key;
}

// A Gregorian calendar in `timeZone`, kept for this thread: whoever uses it sets its time or fields first.
icu::Calendar* gregorianCalendar(const std::string& timeZone) {
    thread_local KeptFormatters<icu::Calendar> calendars;
    return calendars.get(timeZone, [&]() -> std::unique_ptr<icu::Calendar> {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(makeZone(timeZone), icu::Locale::getRoot(), status);
        if (U_FAILURE(status)) return nullptr;
        // A wall time that occurs twice (daylight saving ends) means its first occurrence.
        calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        return calendar;
    });
}

// The kept Gregorian calendar of `timeZone` set to `date`; nothing when ICU cannot represent the date.
icu::Calendar* gregorianCalendarAt(Date date, const std::string& timeZone) {
    if (!usable(date)) return nullptr;
    icu::Calendar* calendar = gregorianCalendar(timeZone);
    if (!calendar) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

// Pattern generators are slow to build; their best patterns are cached per locale and skeleton.
icu::UnicodeString bestPattern(const std::string& locale, std::string_view skeleton, bool& ok) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, icu::UnicodeString> cache;
    std::pair<std::string, std::string> key{locale, std::string(skeleton)};
    {
        std::lock_guard lock(mutex);
        if (auto found = cache.find(key); found != cache.end()) {
            ok = true;
            return found->second;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(makeLocale(locale), status));
    formatterConstructions.fetch_add(1, std::memory_order_relaxed);
    if (U_FAILURE(status)) {
        ok = false;
        return {};
    }
    icu::UnicodeString pattern = generator->getBestPattern(toUnicode(skeleton), status);
    if (U_FAILURE(status)) {
        ok = false;
        return {};
    }
    std::lock_guard lock(mutex);
    if (cache.size() >= 512) cache.clear();
    cache.emplace(std::move(key), pattern);
    ok = true;
    return pattern;
}

std::string formatWithPattern(Date date, const icu::UnicodeString& pattern, const std::string& locale,
                              const std::string& timeZone) {
    if (!usable(date)) return {};
    thread_local KeptFormatters<icu::SimpleDateFormat> formats;
    icu::SimpleDateFormat* format = formats.get(cacheKey({locale, timeZone, toUtf8(pattern)}), [&] {
        UErrorCode status = U_ZERO_ERROR;
        // The format keeps the locale's own calendar, as the user's current calendar would be.
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, makeLocale(locale), status);
        if (U_FAILURE(status)) made.reset();
        if (made) made->adoptTimeZone(makeZone(timeZone));
        return made;
    });
    if (!format) return {};
    icu::UnicodeString out;
    format->format(toUDate(date), out);
    return toUtf8(out);
}

bool isPatternWhitespace(char16_t c) { return u_isUWhiteSpace(c); }

// The hour-and-minute pattern without its day-period field, the hour widened to two digits.
icu::UnicodeString hourMinutePattern(const icu::UnicodeString& pattern) {
    icu::UnicodeString out;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length();) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {
            quoted = !quoted;
            out.append(c);
            ++i;
            continue;
        }
        if (quoted || !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
            out.append(c);
            ++i;
            continue;
        }
        int32_t run = 1;
        while (i + run < pattern.length() && pattern.charAt(i + run) == c) ++run;
        i += run;
        if (c == u'a' || c == u'b' || c == u'B') continue;  // AM/PM, noon/midnight, flexible day period
        if (c == u'h' || c == u'H' || c == u'k' || c == u'K') {
            // Without its marker a 12-hour "03:00" could be either; 0-23 is never ambiguous.
            out.append(u"HH");
            continue;
        }
        for (int32_t n = 0; n < run; ++n) out.append(c);
    }
    // The removed marker leaves its separating space at an end ("h:mm\u202Fa", "a h:mm").
    int32_t start = 0;
    int32_t end = out.length();
    while (start < end && isPatternWhitespace(out.charAt(start))) ++start;
    while (end > start && isPatternWhitespace(out.charAt(end - 1))) --end;
    return icu::UnicodeString(out, start, end - start);
}

icu::number::LocalizedNumberFormatter numberFormatter(const std::string& locale) {
    return icu::number::NumberFormatter::withLocale(makeLocale(locale));
}

// The number formatter that `key` names, made by `make` once for this thread.
template <typename Make>
const icu::number::LocalizedNumberFormatter& keptNumberFormatter(const std::string& key, Make&& make) {
    thread_local KeptFormatters<icu::number::LocalizedNumberFormatter> formatters;
    return *formatters.get(key, [&] { return std::make_unique<icu::number::LocalizedNumberFormatter>(make()); });
}

std::string formatted(const icu::number::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::number::FormattedNumber result = formatter.formatDouble(value, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text = result.toString(status);
    if (U_FAILURE(status)) return {};
    return toUtf8(text);
}

std::pair<int, int> fractionRange(int minDigits, int maxDigits) {
    const int low = std::clamp(minDigits, 0, 100);
    return {low, std::clamp(maxDigits, low, 100)};
}

// Reads `text` with `visit(characterBreaks)`; the iterator walks the UTF-8 bytes in place.
template <typename Visit>
auto withCharacterBreaks(std::string_view text, Visit visit) {
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status) && breaks) breaks->setText(utext, status);
    auto result = visit(U_SUCCESS(status) && breaks ? breaks.get() : nullptr);
    if (breaks) {
        // Detach the iterator from text that is about to go away.
        UErrorCode ignored = U_ZERO_ERROR;
        UText* empty = utext_openUTF8(nullptr, "", 0, &ignored);
        breaks->setText(empty, ignored);
        utext_close(empty);
    }
    utext_close(utext);
    return result;
}

}  // namespace

// --- locale and zone ---

std::string localeIdentifierFromPosix(std::string_view value) {
    const std::string_view base = value.substr(0, value.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return kFallbackLocale;
    for (const char c : base) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return kFallbackLocale;
    }
    const icu::Locale locale(std::string(base).c_str());
    const std::string_view language = locale.getLanguage();
    if (locale.isBogus() || language.size() < 2 || language.size() > 3) return kFallbackLocale;
    return locale.getBaseName();
}

std::string currentLocale() {
    {
        std::lock_guard lock(overrideMutex);
        if (!localeOverride.empty()) return localeOverride;
    }
    // The same precedence as the C library: LC_ALL, then the category, then LANG; empty counts as unset.
    static const std::string fromEnvironment = [] {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (value && *value) return localeIdentifierFromPosix(value);
        }
        return std::string(kFallbackLocale);
    }();
    return fromEnvironment;
}

std::string currentTimeZone() {
    {
        std::lock_guard lock(overrideMutex);
        if (!timeZoneOverride.empty()) return timeZoneOverride;
    }
    // Detecting the host's zone reads the file system, and a refresh asks once per card: the zone is
    // kept and detected again after a minute (a change of the system's zone shows within that, as
    // with the clock's minute tick) or at once when the TZ variable changes.
    using Steady = std::chrono::steady_clock;
    struct KeptZone {
        std::string id;
        std::string variable;
        Steady::time_point detectedAt;
    };
    static std::mutex keptMutex;
    static std::optional<KeptZone> kept;
    const char* variable = std::getenv("TZ");
    const std::string variableNow = variable ? variable : "";
    const auto now = Steady::now();
    {
        std::lock_guard lock(keptMutex);
        if (kept && kept->variable == variableNow && now - kept->detectedAt < std::chrono::minutes(1)) return kept->id;
    }
    // Detected outside the lock: no thread waits behind another's file system reads.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    std::string detected = id.isEmpty() || id == icu::UnicodeString(u"Etc/Unknown") ? "UTC" : toUtf8(id);
    std::lock_guard lock(keptMutex);
    kept = KeptZone{detected, variableNow, now};
    return detected;
}

std::uint64_t formatterConstructionCount() { return formatterConstructions.load(std::memory_order_relaxed); }

void setCurrentLocaleForTesting(const std::string& locale) {
    std::lock_guard lock(overrideMutex);
    localeOverride = locale;
}

void setCurrentTimeZoneForTesting(const std::string& timeZone) {
    std::lock_guard lock(overrideMutex);
    timeZoneOverride = timeZone;
}

// --- code points and text ---

bool isWhitespaceOrNewline(char32_t codePoint) {
    switch (codePoint) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return codePoint <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(codePoint));
    }
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // Invalid sequences count as content, so the bytes between the ends come back unchanged.
    int32_t first = length;
    int32_t last = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            first = std::min(first, start);
            last = i;
        }
    }
    if (first >= last) return {};
    return std::string(text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first)));
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::u32string utf8ToCodePoints(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::u32string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string codePointsToUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        if (c > 0x10FFFF || U_IS_SURROGATE(c)) c = 0xFFFD;
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        bool failed = false;
        U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
        if (!failed) out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    return withCharacterBreaks(text, [&](icu::BreakIterator* breaks) -> std::size_t {
        if (!breaks) return utf8ToCodePoints(text).size();
        std::size_t count = 0;
        for (int32_t at = breaks->first(); (at = breaks->next()) != icu::BreakIterator::DONE;) ++count;
        return count;
    });
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    return withCharacterBreaks(text, [&](icu::BreakIterator* breaks) -> std::string {
        if (!breaks) return std::string(text);
        int32_t end = breaks->first();
        for (std::size_t taken = 0; taken < count; ++taken) {
            const int32_t next = breaks->next();
            if (next == icu::BreakIterator::DONE) break;
            end = next;
        }
        return std::string(text.substr(0, static_cast<size_t>(end)));
    });
}

std::string uppercased(std::string_view text, const std::string& locale) {
    icu::UnicodeString value = toUnicode(text);
    return toUtf8(value.toUpper(makeLocale(locale)));
}

std::string lowercased(std::string_view text, const std::string& locale) {
    icu::UnicodeString value = toUnicode(text);
    return toUtf8(value.toLower(makeLocale(locale)));
}

std::string capitalizedWords(std::string_view text, const std::string& locale) {
    icu::UnicodeString value = toUnicode(text);
    // No iterator given: ICU uses the locale's word breaks and lowers the rest of each word.
    return toUtf8(value.toTitle(nullptr, makeLocale(locale)));
}

// --- dates ---

std::string formatDateSkeleton(Date date, std::string_view skeleton, const std::string& locale,
                               const std::string& timeZone) {
    bool ok = false;
    const icu::UnicodeString pattern = bestPattern(locale, skeleton, ok);
    if (!ok) return {};
    return formatWithPattern(date, pattern, locale, timeZone);
}

std::string formatDatePattern(Date date, std::string_view pattern, const std::string& locale,
                              const std::string& timeZone) {
    return formatWithPattern(date, toUnicode(pattern), locale, timeZone);
}

std::optional<Date> parseDatePattern(std::string_view text, std::string_view pattern, const std::string& locale,
                                     const std::string& timeZone) {
    if (text.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(toUnicode(pattern), makeLocale(locale), status);
    if (U_FAILURE(status)) return std::nullopt;
    format.adoptTimeZone(makeZone(timeZone));
    // Strict: no out-of-range fields, no extra white space, no numeric stand-ins for names.
    format.setLenient(false);
    const icu::UnicodeString input = toUnicode(text);
    icu::ParsePosition position(0);
    const UDate millis = format.parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return fromUDate(millis);
}

std::string formatHourMinute(Date date, const std::string& locale, const std::string& timeZone) {
    // "j" gives the locale's own order and separator; the hour becomes 00-23 and the day-period
    // marker is dropped.
    bool ok = false;
    const icu::UnicodeString pattern = bestPattern(locale, "jjmm", ok);
    if (!ok) return formatWithPattern(date, icu::UnicodeString(u"HH:mm"), locale, timeZone);
    return formatWithPattern(date, hourMinutePattern(pattern), locale, timeZone);
}

std::string formatRelativeDate(Date date, Date now, const std::string& locale) {
    const double seconds = date.secondsSince(now);
    if (!std::isfinite(seconds)) return {};
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit kUnits[] = {
        {31536000, UDAT_REL_UNIT_YEAR}, {2592000, UDAT_REL_UNIT_MONTH}, {604800, UDAT_REL_UNIT_WEEK},
        {86400, UDAT_REL_UNIT_DAY},     {3600, UDAT_REL_UNIT_HOUR},     {60, UDAT_REL_UNIT_MINUTE},
    };
    double value = std::trunc(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& candidate : kUnits) {
        if (std::fabs(seconds) >= candidate.seconds) {
            value = std::trunc(seconds / candidate.seconds);
            unit = candidate.unit;
            break;
        }
    }
    thread_local KeptFormatters<icu::RelativeDateTimeFormatter> formatters;
    const icu::RelativeDateTimeFormatter* formatter = formatters.get(locale, [&] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(makeLocale(locale), nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) made.reset();
        return made;
    });
    if (!formatter) return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    formatter->format(value, unit, text, status);
    if (U_FAILURE(status)) return {};
    return toUtf8(text);
}

Date startOfDay(Date date, const std::string& timeZone) {
    auto calendar = gregorianCalendarAt(date, timeZone);
    if (!calendar) return date;
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    // A midnight skipped by a daylight-saving change resolves to the first moment of the day.
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return date;
    return fromUDate(millis);
}

int calendarDaysBetween(Date from, Date to, const std::string& timeZone) {
    // Julian day numbers of the two local dates: independent of the hours each day has.
    auto calendar = gregorianCalendarAt(from, timeZone);
    if (!calendar || !usable(to)) return 0;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t fromDay = calendar->get(UCAL_JULIAN_DAY, status);
    calendar->setTime(toUDate(to), status);
    const int32_t toDay = calendar->get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) return 0;
    return toDay - fromDay;
}

CalendarFields calendarFields(Date date, const std::string& timeZone) {
    auto calendar = gregorianCalendarAt(date, timeZone);
    if (!calendar) return {0, 0, 0, 0, 0, 0, 0};
    UErrorCode status = U_ZERO_ERROR;
    CalendarFields fields{
        calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
        calendar->get(UCAL_DATE, status),          calendar->get(UCAL_HOUR_OF_DAY, status),
        calendar->get(UCAL_MINUTE, status),        calendar->get(UCAL_SECOND, status),
        calendar->get(UCAL_DAY_OF_WEEK, status),
    };
    if (U_FAILURE(status)) return {0, 0, 0, 0, 0, 0, 0};
    return fields;
}

std::optional<Date> dateFromFields(int year, int month, int day, int hour, int minute, int second,
                                   const std::string& timeZone) {
    if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return std::nullopt;
    auto calendar = gregorianCalendar(timeZone);
    if (!calendar) return std::nullopt;
    // Lenient on purpose: a wall time skipped by daylight saving moves forward instead of failing.
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, year);
    calendar->set(UCAL_MONTH, month - 1);
    calendar->set(UCAL_DATE, day);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // A day past the month's end would have rolled into the next month.
    if (calendar->get(UCAL_DATE, status) != day || calendar->get(UCAL_MONTH, status) != month - 1 || U_FAILURE(status))
        return std::nullopt;
    return fromUDate(millis);
}

Date addingDays(Date date, int days, const std::string& timeZone) {
    auto calendar = gregorianCalendarAt(date, timeZone);
    if (!calendar) return date;
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps the wall-clock time when adding whole days.
    calendar->add(UCAL_DATE, days, status);
    const UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return date;
    return fromUDate(millis);
}

// --- numbers ---

std::string formatNumber(double value, int minFractionDigits, int maxFractionDigits, const std::string& locale) {
    // Named, not bound: a lambda below takes them, which clang 14 refuses for structured bindings.
    const auto range = fractionRange(minFractionDigits, maxFractionDigits);
    const int low = range.first;
    const int high = range.second;
    return formatted(
        keptNumberFormatter(
            cacheKey({"number", locale, std::to_string(low), std::to_string(high)}),
            [&] { return numberFormatter(locale).precision(icu::number::Precision::minMaxFraction(low, high)); }),
        value);
}

std::string formatPercent(double fraction, int maxFractionDigits, const std::string& locale) {
    const auto range = fractionRange(0, maxFractionDigits);
    const int low = range.first;
    const int high = range.second;
    return formatted(keptNumberFormatter(cacheKey({"percent", locale, std::to_string(high)}),
                                         [&] {
                                             return numberFormatter(locale)
                                                 .unit(icu::MeasureUnit::getPercent())
                                                 .scale(icu::number::Scale::powerOfTen(2))
                                                 .precision(icu::number::Precision::minMaxFraction(low, high));
                                         }),
                     fraction);
}

namespace {

std::optional<icu::CurrencyUnit> currencyUnit(const std::string& currencyCode) {
    if (currencyCode.size() != 3) return std::nullopt;
    for (const char c : currencyCode)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString code = toUnicode(uppercased(currencyCode, "en_US_POSIX"));
    icu::CurrencyUnit unit(code.getTerminatedBuffer(), status);
    if (U_FAILURE(status)) return std::nullopt;
    return unit;
}

// Without a usable code the amount still shows, followed by the code as given.
std::string plainAmount(double value, const std::string& currencyCode, const std::string& locale, int low, int high) {
    std::string text = formatNumber(value, low, high, locale);
    if (!currencyCode.empty()) text += " " + currencyCode;
    return text;
}

}  // namespace

std::string formatCurrency(double value, const std::string& currencyCode, const std::string& locale) {
    const auto unit = currencyUnit(currencyCode);
    if (!unit) return plainAmount(value, currencyCode, locale, 2, 2);
    return formatted(keptNumberFormatter(cacheKey({"currency", locale, currencyCode}),
                                         [&] { return numberFormatter(locale).unit(*unit); }),
                     value);
}

std::string formatCurrency(double value, const std::string& currencyCode, const std::string& locale,
                           int minFractionDigits, int maxFractionDigits) {
    // Named, not bound: a lambda below takes them, which clang 14 refuses for structured bindings.
    const auto range = fractionRange(minFractionDigits, maxFractionDigits);
    const int low = range.first;
    const int high = range.second;
    const auto unit = currencyUnit(currencyCode);
    if (!unit) return plainAmount(value, currencyCode, locale, low, high);
    return formatted(
        keptNumberFormatter(cacheKey({"currency", locale, currencyCode, std::to_string(low), std::to_string(high)}),
                            [&] {
                                return numberFormatter(locale).unit(*unit).precision(
                                    icu::number::Precision::minMaxFraction(low, high));
                            }),
        value);
}

std::optional<std::string> currencyCodeOfLocale(const std::string& locale) {
    UChar buffer[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucurr_forLocale(locale.c_str(), buffer, 4, &status);
    if (U_FAILURE(status) || length != 3) return std::nullopt;
    return toUtf8(icu::UnicodeString(buffer, length));
}

// --- regular expressions ---

bool regexFullMatch(std::string_view pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
    if (U_FAILURE(status)) return false;
    const icu::UnicodeString input = toUnicode(text);  // the matcher keeps a reference: must outlive it
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

}  // namespace tallimo
