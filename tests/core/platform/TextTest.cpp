/*
 * Pins down the text helpers for locales, time zones, Unicode, dates, calendar arithmetic,
 * numbers, currencies and regular expressions. Most tests walk a table of inputs with literal
 * expected results and trace the row, so that a failure names its case. Expected dates come from a
 * small helper built on std::chrono, which keeps them independent of the code being tested. Locale
 * and zone are mostly passed explicitly; the tests that change the process-wide overrides or the
 * TZ variable put them back, since later tests in the same process would see the change.
 */
#include "core/platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace tallimo {

// Readable failure messages for dates (internal: other test files may print dates their own way).
static void PrintTo(const Date& date, std::ostream* os) {
    *os << formatDatePattern(date, "yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "UTC") << "Z";
}

namespace {

// A UTC wall time, computed without the code under test.
Date utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    // Plain calendar arithmetic with no time zone involved: utc(1970, 1, 2) gives 86400 seconds
    // since the Unix epoch.
    const sys_seconds t = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
    return Date::fromUnix(static_cast<double>(t.time_since_epoch().count()));
}

// Restores the process-wide overrides whatever a test set.
class OverrideGuard : public ::testing::Test {
protected:
    // GoogleTest runs this even when a fatal assertion ends the test body early, so an override
    // cannot leak into the next test.
    void TearDown() override {
        setCurrentLocaleForTesting("");
        setCurrentTimeZoneForTesting("");
    }
};

// --- locale and zone ---

TEST(TextLocaleTest, PosixValuesBecomeIcuIdentifiers) {
    // The encoding after the dot and the modifier after the at sign are cut off, and a hyphen
    // becomes an underscore. Values that name no language, such as C and POSIX, fall back to
    // en_US, and so does malformed text: a path, a space inside, or a language of one letter as in
    // "x_DE".
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"de_DE.UTF-8@euro", "de_DE"},
        {"en_GB", "en_GB"},
        {"de-DE", "de_DE"},
        {"fr", "fr"},
        {"C", "en_US"},
        {"C.UTF-8", "en_US"},
        {"POSIX", "en_US"},
        {"", "en_US"},
        {"../../etc", "en_US"},
        {"de DE", "en_US"},
        {"x_DE", "en_US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(localeIdentifierFromPosix(c.value), c.expected);
    }
}

using TextCurrentLocaleTest = OverrideGuard;

TEST_F(TextCurrentLocaleTest, OverridesWinAndAnEmptyOverrideRestoresTheDefault) {
    // Read before any override is set, to have something to compare with once the overrides are
    // dropped again.
    const std::string defaultLocale = currentLocale();
    const std::string defaultZone = currentTimeZone();
    EXPECT_FALSE(defaultLocale.empty());
    EXPECT_FALSE(defaultZone.empty());
    // ICU uses this identifier for a zone it could not determine, so a non-empty name alone would
    // not prove that a real zone was found.
    EXPECT_NE(defaultZone, "Etc/Unknown");

    setCurrentLocaleForTesting("de_DE");
    setCurrentTimeZoneForTesting("Europe/Berlin");
    EXPECT_EQ(currentLocale(), "de_DE");
    EXPECT_EQ(currentTimeZone(), "Europe/Berlin");
    // Defaulted arguments follow the override.
    EXPECT_EQ(uppercased("i"), "I");
    // Turkish pairs the small i with a dotted capital, U+0130. The same call now giving another
    // letter shows that the default locale is looked up at each call.
    setCurrentLocaleForTesting("tr_TR");
    EXPECT_EQ(uppercased("i"), "\u0130");

    setCurrentLocaleForTesting("");
    setCurrentTimeZoneForTesting("");
    EXPECT_EQ(currentLocale(), defaultLocale);
    EXPECT_EQ(currentTimeZone(), defaultZone);
}

// The host's zone is kept between calls, yet a change of the TZ variable shows at the next call.
TEST_F(TextCurrentLocaleTest, TheHostZoneFollowsAChangedTzVariable) {
    const char* before = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // keeps an unset variable apart from one set to an empty value, as the two are restored
    // differently.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    // The list returns to its first zone, so a value kept from the first step must be matched to
    // TZ again rather than to the last change. The second call in each step checks the answer when
    // nothing has changed.
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin", "Asia/Tokyo"}) {
        ASSERT_EQ(setenv("TZ", zone, 1), 0);
        EXPECT_EQ(currentTimeZone(), zone);
        EXPECT_EQ(currentTimeZone(), zone);
    }
    if (saved) {
        setenv("TZ", saved->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
}

// Formatters are kept per locale, pattern and zone: one kept for another key never changes a text.
TEST(TextFormatterTest, KeptFormattersNeverMixTheirLocalesZonesOrDigits) {
    const Date moment = utc(2024, 3, 10, 23, 30);
    // The first round may have to build the formatters; the second gets them back after other
    // locales, patterns and zones were used in between, which is when a mix-up would show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(formatDatePattern(moment, "yyyy-MM-dd HH:mm", "en_US_POSIX", "UTC"), "2024-03-10 23:30");
        EXPECT_EQ(formatDatePattern(moment, "yyyy-MM-dd HH:mm", "en_US_POSIX", "Europe/Berlin"), "2024-03-11 00:30");
        EXPECT_EQ(formatDatePattern(moment, "MMMM", "de_DE", "UTC"), "M\u00e4rz");
        EXPECT_EQ(formatDatePattern(moment, "MMMM", "en_US", "UTC"), "March");
        // The same hour is judged in two zones. In UTC it runs from 23:30 to 00:30 and crosses
        // midnight, giving 1; in Tokyo it runs from 08:30 to 09:30 on one day, giving 0.
        EXPECT_EQ(calendarDaysBetween(moment, moment.adding(3600), "UTC"), 1);
        EXPECT_EQ(calendarDaysBetween(moment, moment.adding(3600), "Asia/Tokyo"), 0);
        EXPECT_EQ(formatNumber(1234.5, 0, 2, "de_DE"), "1.234,5");
        EXPECT_EQ(formatNumber(1234.5, 2, 2, "en_US"), "1,234.50");
        EXPECT_EQ(formatCurrency(37.6, "USD", "en_US", 2, 2), "$37.60");
        EXPECT_EQ(formatCurrency(37.6, "EUR", "de_DE", 2, 2), "37,60\u00a0\u20ac");
    }
    // A second round builds nothing.
    const std::uint64_t built = formatterConstructionCount();
    // These three calls repeat arguments already used in the loop. Their results are dropped,
    // because what counts is that the construction counter stands still.
    formatDatePattern(moment, "MMMM", "de_DE", "UTC");
    formatNumber(1234.5, 0, 2, "de_DE");
    calendarDaysBetween(moment, moment.adding(3600), "Asia/Tokyo");
    EXPECT_EQ(formatterConstructionCount(), built);
}

// --- white space, UTF-8, graphemes ---

TEST(TextUnicodeTest, WhitespaceAndNewlinesFollowTheUnicodeWhiteSpaceSet) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        // The cast is needed because C++20 deletes stream output of char32_t for ordinary streams;
        // the trace shows the code point as a number.
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(isWhitespaceOrNewline(c));
    }
    // Zero-width and format characters are not white space; neither is a value beyond Unicode.
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\u00AD', char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(isWhitespaceOrNewline(c));
    }
}

TEST(TextUnicodeTest, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    // White space between other characters stays, and so does the zero-width space U+200B, which
    // is not in the Unicode White_Space set. Text made of white space alone becomes empty.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\u00A0\u3000text\u2028\r\n", "text"},
        {"\t\n \u0085", ""},
        {"", ""},
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"a \n b", "a \n b"},
        // Invalid bytes are content and come back unchanged.
        {" \xFF"
         "a\xFE ",
         "\xFF"
         "a\xFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.expected);
    }
}

TEST(TextUnicodeTest, Utf8ValidityRejectsMalformedSequences) {
    // The row with a zero byte passes its length, 3, because a string built from the bare literal
    // would end after "a". The zero byte itself is valid UTF-8.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"abc", true},
        {"\u00E9\U0001F600", true},
        {"\xEF\xBF\xBE", true},       // a noncharacter is still valid UTF-8
        {"\xC3", false},              // truncated
        {"\xC0\xAF", false},          // overlong '/'
        {"\xED\xA0\x80", false},      // encoded surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"ab\xFF", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes unprintable bytes, which keeps the malformed rows readable in a
        // failure message.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}

TEST(TextUnicodeTest, CodePointConversionsReplaceWhatCannotBeEncoded) {
    EXPECT_EQ(utf8ToCodePoints("\u00E9\U0001F600"), U"\u00E9\U0001F600");
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" in one
    // piece would be read as a single, too large escape. Other literals here are split for the
    // same reason.
    EXPECT_EQ(utf8ToCodePoints("a\xFF"
                               "b"),
              U"a\uFFFDb");
    // The two bytes begin a three-byte sequence that never ends; together they give one
    // replacement character, not one each.
    EXPECT_EQ(utf8ToCodePoints("a\xE2\x82"), U"a\uFFFD");  // truncated at the end
    EXPECT_EQ(codePointsToUtf8(U"a\u00E9\U0001F600"), "a\u00E9\U0001F600");
    // A surrogate and a value above U+10FFFF each become one U+FFFD. The array has no terminating
    // zero, so its length is passed below.
    const char32_t unencodable[] = {0xD800, 0x110000, U'x'};
    EXPECT_EQ(codePointsToUtf8(std::u32string_view(unencodable, 3)), "\uFFFD\uFFFDx");
}

TEST(TextUnicodeTest, GraphemeClustersCountAndCutAsUsersSeeCharacters) {
    // Three emoji and two joiners: five code points and 18 bytes, yet a single character to the
    // reader. Counting bytes or code points would give the wrong number.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Regional indicators pair up from the left, so four of them make two flags. An invalid byte
    // counts as a cluster of its own and does not stop the count.
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                   // combining accent
        {family, 1},                                      // emoji joined by ZWJ
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},  // two flags
        {"\r\n", 1},
        {"\u1100\u1161\u11A8", 1},  // Hangul syllable from jamo
        {"\xFF\xFE", 2},            // each invalid byte stands alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }

    // The cut falls between clusters: the first of the two is the letter with its accent, three
    // bytes in all, and the second is the plain "a".
    EXPECT_EQ(prefixGraphemes("e\u0301"
                              "abc",
                              2),
              "e\u0301"
              "a");
    EXPECT_EQ(prefixGraphemes(family + "x", 1), family);
    // A count beyond the end returns the whole text.
    EXPECT_EQ(prefixGraphemes("ab", 5), "ab");
    EXPECT_EQ(prefixGraphemes("ab", 0), "");
    EXPECT_EQ(prefixGraphemes("", 3), "");
}

TEST(TextUnicodeTest, CaseMappingFollowsTheLocale) {
    enum class Op { upper, lower, title };
    // Mapping may change the number of characters: the sharp s becomes "SS", so six letters turn
    // into seven. Title case also lowers the rest of each word, turning "hELLO" into "Hello", and
    // Dutch raises "ij" as one letter.
    const struct {
        Op op;
        std::string text;
        const char* locale;
        std::string expected;
    } cases[] = {
        {Op::upper, "stra\u00DFe", "de_DE", "STRASSE"},
        {Op::upper, "i", "en_US", "I"},
        {Op::upper, "i", "tr_TR", "\u0130"},
        {Op::lower, "I", "tr_TR", "\u0131"},
        {Op::lower, "\u00C0B", "en_US",
         "\u00E0"
         "b"},
        {Op::title, "foo bar", "en_US", "Foo Bar"},
        {Op::title, "hELLO wORLD", "en_US_POSIX", "Hello World"},
        {Op::title, "ijssel", "nl_NL", "IJssel"},
        {Op::title, "istanbul", "tr_TR", "\u0130stanbul"},
        {Op::title, "", "en_US", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + c.locale);
        const std::string result = c.op == Op::upper   ? uppercased(c.text, c.locale)
                                   : c.op == Op::lower ? lowercased(c.text, c.locale)
                                                       : capitalizedWords(c.text, c.locale);
        EXPECT_EQ(result, c.expected);
    }
}

// --- dates ---

TEST(TextDateTest, SkeletonsAndPatternsFormatInLocaleAndZone) {
    const Date date = utc(2026, 3, 10, 21, 5, 30);
    // A skeleton only names the wanted fields, and the locale picks order, punctuation and month
    // form; a pattern is followed as written. In a skeleton, "j" asks for the locale's own hour
    // cycle, hence "9:05 PM" in en_US but "22:05" in de_DE. Berlin is one hour ahead of UTC on
    // this date.
    const struct {
        bool skeleton;
        const char* format;
        const char* locale;
        const char* zone;
        std::string expected;
    } cases[] = {
        {true, "yMMMd", "en_US", "UTC", "Mar 10, 2026"},
        {true, "yMMMd", "de_DE", "UTC", "10. M\u00E4rz 2026"},
        {true, "MMMd", "en_GB", "UTC", "10 Mar"},
        {true, "HHmm", "en_US", "UTC", "21:05"},
        {true, "jmm", "en_US", "UTC", "9:05\u202FPM"},
        {true, "jmm", "de_DE", "Europe/Berlin", "22:05"},
        {false, "yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "UTC", "2026-03-10 21:05:30"},
        {false, "yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "Europe/Berlin", "2026-03-10 22:05:30"},
        {false, "EEE, dd MMM yyyy HH:mm:ss zzz", "en_US_POSIX", "GMT", "Tue, 10 Mar 2026 21:05:30 GMT"},
        {false, "EEEE d. MMMM", "de_DE", "UTC", "Dienstag 10. M\u00E4rz"},
        // Midnight in Berlin is the previous day in UTC.
        {false, "yyyy-MM-dd", "en_US_POSIX", "Europe/Berlin", "2026-03-10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.locale + " " + c.zone);
        const std::string text = c.skeleton ? formatDateSkeleton(date, c.format, c.locale, c.zone)
                                            : formatDatePattern(date, c.format, c.locale, c.zone);
        EXPECT_EQ(text, c.expected);
    }
    // 23:30 UTC on the 9th is 00:30 on the 10th in Berlin, so the printed day depends on the zone.
    EXPECT_EQ(formatDatePattern(utc(2026, 3, 9, 23, 30), "yyyy-MM-dd", "en_US_POSIX", "Europe/Berlin"), "2026-03-10");

    // NaN and infinity name no moment, so the formatters answer with empty text instead of an
    // invented date.
    const Date notFinite{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(formatDatePattern(notFinite, "yyyy", "en_US_POSIX", "UTC"), "");
    EXPECT_EQ(formatDateSkeleton(Date{std::numeric_limits<double>::infinity()}, "yMMMd", "en_US", "UTC"), "");
    EXPECT_EQ(formatHourMinute(notFinite, "en_US", "UTC"), "");
}

TEST(TextDateTest, ParsingIsStrictAndNeedsTheWholeText) {
    const char* http = "EEE, dd MMM yyyy HH:mm:ss zzz";
    // The zone decides which instant a bare date means: midnight on 10 March in Berlin is 23:00
    // UTC on the 9th. The two-digit year "15" is read as 2015. Impossible dates, missing fields
    // and text left over after the pattern all give no value.
    const struct {
        const char* text;
        const char* pattern;
        const char* locale;
        const char* zone;
        std::optional<Date> expected;
    } cases[] = {
        {"2026-03-10", "yyyy-MM-dd", "en_US_POSIX", "UTC", utc(2026, 3, 10)},
        {"2026-03-10", "yyyy-MM-dd", "en_US_POSIX", "Europe/Berlin", utc(2026, 3, 9, 23)},
        {"Wed, 21 Oct 2015 07:28:00 GMT", http, "en_US_POSIX", "UTC", utc(2015, 10, 21, 7, 28)},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", "EEEE, dd-MMM-yy HH:mm:ss zzz", "en_US_POSIX", "UTC",
         utc(2015, 10, 21, 7, 28)},
        {"Wed Oct 21 07:28:00 2015", "EEE MMM d HH:mm:ss yyyy", "en_US_POSIX", "UTC", utc(2015, 10, 21, 7, 28)},
        {"10.03.2026 22:05", "dd.MM.yyyy HH:mm", "de_DE", "Europe/Berlin", utc(2026, 3, 10, 21, 5)},
        {"2026-02-30", "yyyy-MM-dd", "en_US_POSIX", "UTC", std::nullopt},  // no lenient roll-over
        {"2026-13-01", "yyyy-MM-dd", "en_US_POSIX", "UTC", std::nullopt},
        {"2026-03-10x", "yyyy-MM-dd", "en_US_POSIX", "UTC", std::nullopt},  // text left over
        {"2026-03", "yyyy-MM-dd", "en_US_POSIX", "UTC", std::nullopt},
        {"", "yyyy-MM-dd", "en_US_POSIX", "UTC", std::nullopt},
        {"soon", http, "en_US_POSIX", "UTC", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " " + c.zone);
        const auto parsed = parseDatePattern(c.text, c.pattern, c.locale, c.zone);
        // Fatal on purpose: going on after a mismatch could dereference an empty expected value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->secondsSinceReferenceDate, c.expected->secondsSinceReferenceDate);
        }
    }
}

TEST(TextDateTest, HourMinuteUsesThe24HourCycleWithoutDayPeriod) {
    // Hours run from 00 to 23, so half past midnight is "00:30" and half past noon "12:30", even
    // where the locale prefers a 12-hour clock. The locale still chooses the separator. Berlin
    // adds one hour in March and two in July, turning 21:05 UTC into 22:05 and 23:05.
    const struct {
        Date date;
        const char* locale;
        const char* zone;
        const char* expected;
    } cases[] = {
        // A 12-hour locale still reads 21:05: without the marker "09:05" would be ambiguous.
        {utc(2026, 3, 10, 21, 5), "en_US", "UTC", "21:05"},
        {utc(2026, 3, 10, 21, 5), "en_US_POSIX", "UTC", "21:05"},
        {utc(2026, 3, 10, 21, 5), "de_DE", "UTC", "21:05"},
        {utc(2026, 3, 10, 21, 5), "en_GB", "UTC", "21:05"},
        {utc(2026, 3, 10, 9, 5), "de_DE", "UTC", "09:05"},
        {utc(2026, 3, 10, 9, 5), "en_US", "UTC", "09:05"},
        {utc(2026, 3, 10, 0, 30), "en_US", "UTC", "00:30"},
        {utc(2026, 3, 10, 12, 30), "en_US", "UTC", "12:30"},
        {utc(2026, 3, 10, 21, 5), "en_US", "Europe/Berlin", "22:05"},
        {utc(2026, 3, 10, 21, 5), "de_DE", "Europe/Berlin", "22:05"},
        {utc(2026, 7, 10, 21, 5), "de_DE", "Europe/Berlin", "23:05"},  // summer time
        {utc(2026, 3, 10, 21, 5), "ko_KR", "UTC", "21:05"},            // marker written before the hour
        {utc(2026, 3, 10, 21, 5), "ja_JP", "UTC", "21:05"},            // "H" already, or "K" (0-11)
        {utc(2026, 3, 10, 21, 5), "fi_FI", "UTC", "21.05"},            // the locale's own separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
        EXPECT_EQ(formatHourMinute(c.date, c.locale, c.zone), c.expected);
    }
}

// Europe/Berlin springs forward on 2026-03-29 (02:00 CET -> 03:00 CEST, a 23-hour day);
// America/New_York falls back on 2026-11-01 (02:00 EDT -> 01:00 EST, a 25-hour day).
TEST(TextCalendarTest, StartOfDayIsLocalMidnightAcrossDaylightSaving) {
    // The offset that counts is the one in force at midnight, not at the given time. On 29 March
    // Berlin's midnight still falls in winter time, 23:00 UTC the evening before; on the 30th it
    // falls in summer time, 22:00 UTC. New York moves from 04:00 to 05:00 UTC in the same way
    // between 1 and 2 November.
    const struct {
        Date date;
        const char* zone;
        Date expected;
    } cases[] = {
        {utc(2026, 3, 10, 21, 5), "UTC", utc(2026, 3, 10)},
        {utc(2026, 3, 10, 23, 30), "Europe/Berlin", utc(2026, 3, 10, 23)},  // already the 11th there
        {utc(2026, 3, 29, 12), "Europe/Berlin", utc(2026, 3, 28, 23)},
        {utc(2026, 3, 30, 12), "Europe/Berlin", utc(2026, 3, 29, 22)},
        {utc(2026, 3, 8, 12), "America/New_York", utc(2026, 3, 8, 5)},
        {utc(2026, 11, 1, 12), "America/New_York", utc(2026, 11, 1, 4)},
        {utc(2026, 11, 2, 12), "America/New_York", utc(2026, 11, 2, 5)},
        // São Paulo's clocks skipped midnight itself: the day began at 01:00.
        {utc(2018, 11, 4, 12), "America/Sao_Paulo", utc(2018, 11, 4, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + formatDatePattern(c.date, "yyyy-MM-dd HH:mm", "en_US_POSIX", "UTC"));
        EXPECT_EQ(startOfDay(c.date, c.zone), c.expected);
    }
}

TEST(TextCalendarTest, DaysBetweenCountsCalendarDaysNotHours) {
    // Elapsed hours divided by 24 would fail in both directions. From midnight to midnight on
    // Berlin's short day is 23 hours but counts as 1. In New York, 00:30 to 23:30 on 1 November is
    // 24 hours but counts as 0. Swapping the two dates flips the sign.
    const struct {
        Date from;
        Date to;
        const char* zone;
        int expected;
    } cases[] = {
        {utc(2026, 3, 10, 1), utc(2026, 3, 10, 23), "UTC", 0},
        {utc(2026, 3, 10, 22, 30), utc(2026, 3, 10, 23, 30), "UTC", 0},
        {utc(2026, 3, 10, 22, 30), utc(2026, 3, 10, 23, 30), "Europe/Berlin", 1},  // 23:30 -> 00:30 there
        {utc(2026, 3, 10, 23, 30), utc(2026, 3, 10, 22, 30), "Europe/Berlin", -1},
        {utc(2026, 3, 28, 23), utc(2026, 3, 29, 22), "Europe/Berlin", 1},           // the 23-hour day
        {utc(2026, 11, 1, 4, 30), utc(2026, 11, 2, 4, 30), "America/New_York", 0},  // 24 h inside the 25-hour day
        {utc(2026, 3, 1, 12), utc(2026, 4, 15, 12), "Europe/Berlin", 45},
        {utc(2026, 4, 15, 12), utc(2026, 3, 1, 12), "Europe/Berlin", -45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " expecting " + std::to_string(c.expected));
        EXPECT_EQ(calendarDaysBetween(c.from, c.to, c.zone), c.expected);
    }
}

TEST(TextCalendarTest, FieldsAndDatesConvertBothWays) {
    // Weekdays count from Sunday = 1 to Saturday = 7, so Tuesday, 10 March 2026, is 3. Fields out
    // of range give no date rather than rolling over: 29 February 2026 does not become 1 March.
    // The weekday 0 in those rows is never compared.
    const struct {
        int year, month, day, hour, minute, second;
        const char* zone;
        std::optional<Date> expected;
        int weekday;
    } cases[] = {
        {2026, 3, 10, 21, 5, 30, "UTC", utc(2026, 3, 10, 21, 5, 30), 3},
        {2026, 3, 29, 12, 0, 0, "Europe/Berlin", utc(2026, 3, 29, 10), 1},
        {2026, 3, 28, 12, 0, 0, "Europe/Berlin", utc(2026, 3, 28, 11), 7},
        {2024, 2, 29, 0, 0, 0, "UTC", utc(2024, 2, 29), 5},
        {2026, 12, 31, 23, 59, 59, "America/New_York", utc(2027, 1, 1, 4, 59, 59), 5},
        {2026, 2, 29, 0, 0, 0, "UTC", std::nullopt, 0},
        {2026, 4, 31, 0, 0, 0, "UTC", std::nullopt, 0},
        {2026, 13, 1, 0, 0, 0, "UTC", std::nullopt, 0},
        {2026, 0, 1, 0, 0, 0, "UTC", std::nullopt, 0},
        {2026, 3, 0, 0, 0, 0, "UTC", std::nullopt, 0},
        {2026, 3, 10, 24, 0, 0, "UTC", std::nullopt, 0},
        {2026, 3, 10, 12, 60, 0, "UTC", std::nullopt, 0},
        {2026, 3, 10, 12, 0, -1, "UTC", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                     std::to_string(c.hour) + " " + c.zone);
        const auto date = dateFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second, c.zone);
        ASSERT_EQ(date.has_value(), c.expected.has_value());
        // The assertion above made both sides agree, so a row that expects no date ends here.
        if (!date) continue;
        EXPECT_EQ(*date, *c.expected);
        // The way back must return the very fields that went in. That holds for these rows because
        // none of them lies in an hour that daylight saving skips or repeats.
        const CalendarFields f = calendarFields(*date, c.zone);
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
        EXPECT_EQ(f.weekday, c.weekday);
    }

    // A date that is not finite yields zeros, and 0 is neither a month nor a weekday in this
    // numbering, so it cannot pass for a real result.
    const CalendarFields none = calendarFields(Date{std::numeric_limits<double>::quiet_NaN()}, "UTC");
    EXPECT_EQ(none.year, 0);
    EXPECT_EQ(none.weekday, 0);
}

// Unlike fields out of range, such times still give a date. The skipped 02:30 is read with the
// winter offset of one hour, which is 01:30 UTC and shows as 03:30 in summer time. The repeated
// 01:30 is read with the summer offset of four hours, 05:30 UTC; the second one would be 06:30
// UTC.
TEST(TextCalendarTest, WallTimesThatDaylightSavingSkipsOrRepeatsHaveOneMeaning) {
    // 02:30 does not exist in Berlin on 2026-03-29: it becomes 03:30 CEST.
    EXPECT_EQ(dateFromFields(2026, 3, 29, 2, 30, 0, "Europe/Berlin"), utc(2026, 3, 29, 1, 30));
    // 01:30 happens twice in New York on 2026-11-01: the first (EDT) one is meant.
    EXPECT_EQ(dateFromFields(2026, 11, 1, 1, 30, 0, "America/New_York"), utc(2026, 11, 1, 5, 30));
}

TEST(TextCalendarTest, AddingDaysKeepsTheWallClockTime) {
    // Adding 86400 seconds per day would be wrong on the days the clocks change: noon in Berlin on
    // 28 March would become 13:00 on the 29th. Negative counts go back by the same rule, and 0
    // returns the date unchanged.
    const struct {
        Date date;
        int days;
        const char* zone;
        Date expected;
    } cases[] = {
        {utc(2026, 3, 28, 11), 1, "Europe/Berlin", utc(2026, 3, 29, 10)},  // 12:00 -> 12:00, 23 h later
        {utc(2026, 3, 29, 10), -1, "Europe/Berlin", utc(2026, 3, 28, 11)},
        {utc(2026, 10, 31, 16), 1, "America/New_York", utc(2026, 11, 1, 17)},  // 25 h later
        {utc(2026, 3, 1, 12, 0, 30), 30, "UTC", utc(2026, 3, 31, 12, 0, 30)},
        {utc(2026, 3, 1, 12), 0, "Europe/Berlin", utc(2026, 3, 1, 12)},
        {utc(2026, 3, 28, 1, 30), 1, "Europe/Berlin", utc(2026, 3, 29, 1, 30)},  // 02:30 skipped -> 03:30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " +" + std::to_string(c.days));
        EXPECT_EQ(addingDays(c.date, c.days, c.zone), c.expected);
    }
    // Infinity rather than NaN, because NaN is unequal even to itself and the comparison below
    // could not show that the date came back unchanged.
    const Date notFinite{std::numeric_limits<double>::infinity()};
    EXPECT_EQ(addingDays(notFinite, 1, "UTC"), notFinite);
}

// --- numbers ---

TEST(TextNumberTest, NumbersAndPercentsFollowTheLocale) {
    // The two digit arguments are the minimum and maximum number of decimals: 1.5 gives "1.5" with
    // 0 and 2, but "1.50" with 2 and 2. Half to even shows with 0.125, which a double holds
    // exactly. Percentages take a fraction, so 0.4256 with one decimal is 42.56 rounded to
    // "42.6%".
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {formatNumber(1000000, 0, 2, "en_US"), "1,000,000"},
        {formatNumber(1000000, 0, 2, "de_DE"), "1.000.000"},
        {formatNumber(1.5, 0, 2, "en_US"), "1.5"},
        {formatNumber(1.5, 0, 2, "de_DE"), "1,5"},
        {formatNumber(3, 0, 2, "en_GB"), "3"},
        {formatNumber(1.5, 2, 2, "en_US"), "1.50"},
        {formatNumber(0.125, 0, 2, "en_US"), "0.12"},  // half to even
        {formatNumber(-1234.5, 0, 1, "en_US"), "-1,234.5"},
        {formatNumber(1.23456, 3, 1, "en_US_POSIX"), "1.235"},  // a maximum below the minimum is raised
        {formatPercent(0.42, 0, "en_US"), "42%"},
        {formatPercent(0.42, 0, "de_DE"), "42\u00A0%"},
        {formatPercent(0.4256, 1, "en_GB"), "42.6%"},
        {formatPercent(0.425, 0, "en_US"), "42%"},
        {formatPercent(1, 0, "en_US_POSIX"), "100%"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The rows were already formatted while the table was built, so the trace can give just
        // the row's index, counted from 0.
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].text, cases[i].expected);
    }
}

TEST(TextNumberTest, CurrencyUsesTheCodeWhateverTheLocale) {
    // The code picks the symbol and the default number of decimals, while the locale picks
    // separators and where the symbol goes. Yen have no decimals, so 1234.5 is a tie and rounds to
    // the even 1,234, unless the caller asks for two. A code in lower case works too. A malformed
    // code is written after the plain number, and an empty one adds nothing.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {formatCurrency(1.5, "USD", "en_US"), "$1.50"},
        {formatCurrency(1.5, "EUR", "de_DE"), "1,50\u00A0\u20AC"},
        {formatCurrency(1234.5, "eur", "en_US"), "\u20AC1,234.50"},
        {formatCurrency(1234.5, "JPY", "en_US"), "\u00A51,234"},  // the currency's own digits
        {formatCurrency(1.5, "GBP", "en_GB"), "\u00A31.50"},
        {formatCurrency(2, "USD", "en_US", 2, 2), "$2.00"},
        {formatCurrency(1234.5, "JPY", "en_US", 2, 2), "\u00A51,234.50"},
        {formatCurrency(1.5, "E1R", "en_US"), "1.50 E1R"},
        {formatCurrency(1.5, "", "en_US"), "1.50"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].text, cases[i].expected);
    }

    EXPECT_EQ(currencyCodeOfLocale("en_US"), "USD");
    EXPECT_EQ(currencyCodeOfLocale("de_DE"), "EUR");
    EXPECT_EQ(currencyCodeOfLocale("en_GB"), "GBP");
    // The currency hangs on the region, and a language alone has none.
    EXPECT_EQ(currencyCodeOfLocale("en"), std::nullopt);
    EXPECT_EQ(currencyCodeOfLocale(""), std::nullopt);
}

// --- regular expressions ---

TEST(TextRegexTest, MatchesTheWholeTextWithIcuSemantics) {
    // The whole text has to match, so "a|b" fails on "ab" although each half would match a letter.
    // In the last row the invalid byte takes the third of the four places after "sk-" and belongs
    // to none of the listed ranges, so the match fails.
    const struct {
        const char* pattern;
        std::string text;
        bool matches;
    } cases[] = {
        {"[a-z]+", "abc", true},
        {"[a-z]+", "abc1", false},  // a partial match is no match
        {"[a-z]+", "1abc", false},
        {"a|b", "ab", false},
        {"\\d{3}", "\u0661\u0662\u0663", true},  // \d is any Unicode digit
        {"\\p{L}+", "Gr\u00FC\u00DFe", true},
        {"(?i)claude", "CLAUDE", true},
        {"", "", true},
        {"(", "(", false},  // a pattern that does not compile matches nothing
        {"sk-[A-Za-z0-9]{4}",
         "sk-ab\xFF"
         "c",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(regexFullMatch(c.pattern, c.text), c.matches);
    }
}

TEST(TextTest, RelativeDatesUseTheLargestWholeUnit) {
    struct Case {
        double seconds;
        const char* locale;
        const char* expected;
    };
    // A fixed moment passed in as now keeps the results independent of the real clock; negative
    // offsets lie in the past.
    const Date now{800000000};
    // Units are cut off, not rounded: 7199 seconds is one second short of two hours and reads as
    // "1 hour ago". 86460 seconds is a day and a minute, which counts as one day and gets the word
    // "yesterday" instead of a number.
    const Case cases[] = {
        {0, "en_US", "now"},
        {-59, "en_US", "59 seconds ago"},
        {-300, "en_US", "5 minutes ago"},
        {-7199, "en_US", "1 hour ago"},
        {-86460, "en_US", "yesterday"},
        {7200, "en_US", "in 2 hours"},
        {-3 * 604800, "en_US", "3 weeks ago"},
        {-300, "de_DE", "vor 5 Minuten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatRelativeDate(now.adding(c.seconds), now, c.locale), c.expected);
    }
}

}  // namespace
}  // namespace tallimo
