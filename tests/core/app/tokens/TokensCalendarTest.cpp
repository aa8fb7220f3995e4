/*
 * Checks the date rules behind the token statistics: text becomes an instant, an instant becomes a
 * day key, and keys become weekdays, week starts and lists of days. Instants are compared as Unix
 * seconds or as keys read back at GMT, unless a time zone is passed. Table-driven tests use
 * SCOPED_TRACE so that a failure names its row. The two tests that name time zones first create a
 * TestEnvironment.
 */
#include "core/app/tokens/TokensCalendar.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// 2025-03-07T00:00:00Z
constexpr double kMarch7Unix = 1741305600;

struct DayKeyCase {
    const char* text;
    std::optional<const char*> dayKey;  // tokensDayKey of the parsed instant
};

// Each key is split at its dashes and empty pieces are dropped, so a doubled or leading dash
// changes nothing, but exactly three numbers must remain. Values outside a month or year carry
// over: 30 February 2024 is one day past the 29th and becomes 1 March, month 13 becomes the next
// January, and day 0 is the last day of the month before.
TEST(TokensCalendarTest, ParsesDayKeysWithCalendarCarry) {
    const DayKeyCase cases[] = {
        {"2025-03-07", "2025-03-07"},
        {"2025-3-7", "2025-03-07"},
        {"2025--03-07", "2025-03-07"},
        {"-2025-03-07", "2025-03-07"},
        {"+2025-+03-07", "2025-03-07"},
        {"2024-02-30", "2024-03-01"},
        {"2024-13-01", "2025-01-01"},
        {"2024-12-00", "2024-11-30"},
        {"2024-02-29", "2024-02-29"},
        {"0001-01-01", "0001-01-01"},
        {"2025-03", std::nullopt},
        {"2025-03-07-01", std::nullopt},
        {"2025-03-x7", std::nullopt},
        {"", std::nullopt},
        {" 2025-03-07", std::nullopt},
        {"2025-03-07 ", std::nullopt},
        {"2025/03/07", std::nullopt},
        {"2025-03-+", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},  // beyond 64 bits
        {"9223372036854775807-01-01", std::nullopt},   // beyond the calendar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = tokensDate(c.text);
        // Presence is compared first, so the expected key is read below only when it exists. A
        // failed ASSERT leaves the whole test, and later rows do not run.
        ASSERT_EQ(date.has_value(), c.dayKey.has_value());
        if (date) {
            EXPECT_EQ(tokensDayKey(*date), *c.dayKey);
        }
    }
}

TEST(TokensCalendarTest, DayKeyIsMidnightGmtAndRoundTrips) {
    const auto date = tokensDate("2025-03-07");
    ASSERT_TRUE(date);
    EXPECT_DOUBLE_EQ(date->unixSeconds(), kMarch7Unix);
    // The day is found by rounding down, not towards zero: half a second before midnight still
    // belongs to the old day, and -1 falls on the last day of 1969.
    EXPECT_EQ(tokensDayKey(Date::fromUnix(kMarch7Unix + 86399.5)), "2025-03-07");
    EXPECT_EQ(tokensDayKey(Date::fromUnix(kMarch7Unix - 0.5)), "2025-03-06");
    EXPECT_EQ(tokensDayKey(Date::fromUnix(-1)), "1969-12-31");
}

TEST(TokensCalendarTest, WeekdayIndexCountsFromSunday) {
    EXPECT_EQ(tokensWeekdayIndex("2025-03-09"), 0);  // Sunday
    EXPECT_EQ(tokensWeekdayIndex("2025-03-10"), 1);  // Monday
    EXPECT_EQ(tokensWeekdayIndex("2025-03-15"), 6);  // Saturday
    // This is day -4 counted from 1 January 1970, a Thursday with index 4, so the sum is 0.
    EXPECT_EQ(tokensWeekdayIndex("1969-12-28"), 0);  // before 1970 too
    EXPECT_EQ(tokensWeekdayIndex("not-a-day"), std::nullopt);
}

TEST(TokensCalendarTest, LocalDayKeyFollowsTheGivenTimeZone) {
    testing::TestEnvironment environment;
    // 00:30 on 8 March in Tokyo is still 7 March at GMT.
    const Date justAfterTokyoMidnight = Date::fromUnix(kMarch7Unix + 15 * 3600 + 30 * 60);
    EXPECT_EQ(tokensDayKey(justAfterTokyoMidnight), "2025-03-07");
    EXPECT_EQ(tokensLocalDayKey(justAfterTokyoMidnight, "Asia/Tokyo"), "2025-03-08");
    // 23:30 on 6 March in New York is already 7 March at GMT.
    const Date lateInNewYork = Date::fromUnix(kMarch7Unix + 4 * 3600 + 30 * 60);
    // New York is still on winter time, five hours behind GMT, so 04:30 GMT is 23:30 the evening
    // before.
    EXPECT_EQ(tokensLocalDayKey(lateInNewYork, "America/New_York"), "2025-03-06");
    EXPECT_EQ(tokensLocalDayKey(lateInNewYork, kTokensCalendarTimeZone), "2025-03-07");
}

struct TimestampCase {
    const char* text;
    std::optional<double> unix;
};

TEST(TokensCalendarTest, ReadsServiceTimestamps) {
    // 12:34:56 is 43200 + 2040 + 56 = 45296 seconds into the day. An offset ahead of GMT is
    // subtracted and one behind is added. Text without a full ISO time yields midnight of its
    // first ten characters, which is why the eight-character "2025-3-7" is refused here although
    // tokensDate accepts it.
    const TimestampCase cases[] = {
        {"2025-03-07T12:34:56.5Z", kMarch7Unix + 45296.5},
        {"2025-03-07T12:34:56Z", kMarch7Unix + 45296},
        {"2025-03-07T12:34:56+02:00", kMarch7Unix + 45296 - 7200},
        {"2025-03-07T12:34:56.250-01:30", kMarch7Unix + 45296.25 + 5400},
        {"2025-03-07", kMarch7Unix},
        {"2025-03-07 12:34", kMarch7Unix},
        {"2025-03-07T25:00:00Z", kMarch7Unix},  // not ISO: falls back to the day of the first ten characters
        {"2025-3-7", std::nullopt},
        {"", std::nullopt},
        {"yesterday at noon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto instant = tokensTimestamp(c.text);
        ASSERT_EQ(instant.has_value(), c.unix.has_value());
        if (instant) {
            EXPECT_NEAR(instant->unixSeconds(), *c.unix, 1e-6);
        }
    }
}

TEST(TokensCalendarTest, DayKeyListsIncludeBothEnds) {
    EXPECT_EQ(tokensDayKeys("2024-02-27", "2024-03-01"),
              (std::vector<std::string>{"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01"}));
    EXPECT_EQ(tokensDayKeys("2025-03-07", "2025-03-07"), std::vector<std::string>{"2025-03-07"});
    // A reversed range, a missing end or an end that does not parse gives an empty list.
    EXPECT_TRUE(tokensDayKeys("2025-03-08", "2025-03-07").empty());
    EXPECT_TRUE(tokensDayKeys(std::nullopt, "2025-03-07").empty());
    EXPECT_TRUE(tokensDayKeys("2025-03-01", "junk").empty());

    // The given day itself is left out, and the days before it come oldest first.
    EXPECT_EQ(tokensPreviousDayKeys("2025-03-01", 3),
              (std::vector<std::string>{"2025-02-26", "2025-02-27", "2025-02-28"}));
    EXPECT_TRUE(tokensPreviousDayKeys("junk", 3).empty());
}

TEST(TokensCalendarTest, WeekStartsOnMonday) {
    testing::TestEnvironment environment;
    // Sunday closes a week, so 16 March still belongs to Monday the 10th, and a week may begin in
    // the year before.
    const struct {
        const char* day;
        const char* monday;
    } cases[] = {{"2025-03-10", "2025-03-10"},
                 {"2025-03-12", "2025-03-10"},
                 {"2025-03-16", "2025-03-10"},
                 {"2025-01-01", "2024-12-30"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        const Date noon = tokensDate(c.day)->adding(12 * 3600);
        EXPECT_EQ(tokensDayKey(tokensWeekStart(noon, kTokensCalendarTimeZone)), c.monday);
        // The result is read back in the zone it was made for: midnight in Berlin is 23:00 GMT in
        // winter, so a GMT key would name the Sunday.
        EXPECT_EQ(tokensLocalDayKey(tokensWeekStart(noon, "Europe/Berlin"), "Europe/Berlin"), c.monday);
    }
}

TEST(TokensCalendarTest, DisplayLocaleIdentifierRule) {
    // An empty identifier falls back to English, and Chinese keeps its script but loses its
    // region.
    EXPECT_EQ(tokensDisplayLocaleIdentifier(""), "en");
    EXPECT_EQ(tokensDisplayLocaleIdentifier("zh-Hant-HK"), "zh-Hant");
    EXPECT_EQ(tokensDisplayLocaleIdentifier("zh-Hans"), "zh-Hans");
    EXPECT_EQ(tokensDisplayLocaleIdentifier("de"), "de");
}

}  // namespace
}  // namespace tallimo
