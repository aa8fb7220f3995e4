/*
 * Checks the text helpers behind the usage display: percentages, currency amounts, and the rows
 * for the last update and for a usage window. Expected strings are compared literally, including
 * the special spaces that locale data puts between a number and its sign or day marker. Locale,
 * time zone and current time are passed as arguments, so the same instant can be tried under
 * several combinations. The currency test also changes the desktop locale to show that it has no
 * influence.
 */
#include "core/services/snapshots/SnapshotFormatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/platform/Text.h"
#include "core/services/snapshots/UsageInfoRow.h"
#include "tests/core/services/snapshots/UsageInfoRowPrinter.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(SnapshotFormattingTest, PercentTextRoundsHalvesAwayFromZero) {
    struct Case {
        double percent;
        const char* expected;
    };
    // Halves move away from zero in both directions: 42.5 gives 43 and -2.5 gives -3. A value such
    // as -0.4 loses its minus sign when it rounds to zero. Nothing is clamped to 100. Values that
    // are not finite give a dash, and so does 1e19, which is larger than a signed 64-bit integer
    // can hold.
    const Case cases[] = {
        {42.5, "43%"},
        {42.4, "42%"},
        {99.5, "100%"},
        {-0.4, "0%"},
        {0, "0%"},
        {100.6, "101%"},
        {-2.5, "-3%"},
        {120, "120%"},
        {12345.0, "12345%"},  // no grouping
        {std::nan(""), "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
        {-std::numeric_limits<double>::infinity(), "\u2014"},
        {1e19, "\u2014"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentText(c.percent), c.expected) << c.percent;
}

// Amounts stay in the currency they were given in (dollars unless named), and are written in the
// locale they are handed (the language of their words), whatever the desktop's own locale.
TEST(SnapshotFormattingTest, CurrencyTextKeepsItsCurrencyAndWritesInTheGivenLocale) {
    testing::TestEnvironment environment;
    struct Case {
        const char* name;
        const char* desktop;
        double amount;
        const char* figuresLocale;
        std::optional<std::string> code;
        const char* expected;
    };
    // The currency code does not change the number of decimals: yen normally have none but get two
    // here. The last case is an exact half, 0.125, and becomes 0.12, unlike the percentages, which
    // round halves away from zero.
    const Case cases[] = {
        {"dollars on a German desktop", "de_DE", 1234.5, "en_US", std::nullopt, "$1,234.50"},
        {"dollars beside German words", "en_US", 1234.5, "de_DE", std::nullopt, "1.234,50\u00a0$"},
        {"dollars on a Japanese desktop", "ja_JP", 37.6, "en_US", std::nullopt, "$37.60"},
        {"a named currency whatever the locale", "de_DE", 3.5, "en_US", "EUR", "\u20ac3.50"},
        {"two fraction digits", "en_US", 0.125, "en_US", "JPY", "\u00a50.12"},
    };
    for (const auto& c : cases) {
        setCurrentLocaleForTesting(c.desktop);
        const std::string text =
            c.code ? currencyText(c.amount, c.figuresLocale, *c.code) : currencyText(c.amount, c.figuresLocale);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(UsageInfoRowTest, UpdatedRowFormatsTheFetchTime) {
    testing::TestEnvironment environment;
    const Date winter = Date::fromUnix(1772719620);  // 2026-03-05 14:07 UTC
    const Date summer = Date::fromUnix(1783256820);  // 2026-07-05 13:07 UTC
    struct Case {
        Date date;
        const char* locale;
        const char* timeZone;
        const char* expected;
    };
    // Berlin is one hour ahead of UTC in March and two in July, so 14:07 UTC and 13:07 UTC both
    // read 3:07 there. The German form uses the 24-hour clock and puts the day first.
    const Case cases[] = {
        {winter, "en_US", "UTC", "Mar 5, 2:07\u202fPM"},
        {winter, "en_US", "Europe/Berlin", "Mar 5, 3:07\u202fPM"},
        {summer, "en_US", "Europe/Berlin", "Jul 5, 3:07\u202fPM"},
        {winter, "de_DE", "Europe/Berlin", "5. M\u00e4rz, 15:07"},
        {winter, "en_US_POSIX", "UTC", "Mar 5, 2:07\u202fPM"},
    };
    for (const auto& c : cases) {
        const auto row = UsageInfoRow::updatedRow(c.date, c.locale, c.timeZone);
        EXPECT_EQ(row.id, "updated");
        EXPECT_EQ(row.label, "Updated");
        EXPECT_EQ(row.value, c.expected) << c.locale << ' ' << c.timeZone;
        EXPECT_FALSE(row.remainingValue);
        EXPECT_FALSE(row.remainingLabel);
    }
}

TEST(UsageInfoRowTest, UpdatedRowWithoutDateWaits) {
    testing::TestEnvironment environment;
    const auto row = UsageInfoRow::updatedRow(std::nullopt, "en_US", "UTC");
    EXPECT_EQ(row, (UsageInfoRow{"updated", "Updated", "Waiting for first update", std::nullopt, std::nullopt}));
}

TEST(UsageInfoRowTest, WindowRowsCarryUsedRemainingAndReset) {
    testing::TestEnvironment environment;
    const Date now = Date::fromUnix(1772704800);  // 2026-03-05 10:00 UTC
    struct Case {
        double used;
        std::optional<Date> reset;
        const char* locale;
        const char* timeZone;
        const char* value;
        const char* remaining;
        const char* resetText;
    };
    // Remaining is 100 minus used and stops at zero, so 120 leaves 0% while the used text still
    // shows 120%. The day count follows calendar days in the given zone, not full 24-hour spans: a
    // reset 13.5 hours ahead reads 1d 00:30 in Berlin.
    const Case cases[] = {
        {42.5, now.adding(3600 * 4 + 300), "en_US", "UTC", "43%", "58%", "Today 14:05"},
        {120, now.adding(86400 + 600), "en_US", "UTC", "120%", "0%", "1d 10:10"},
        {0, std::nullopt, "en_US", "UTC", "0%", "100%", "Unknown"},
        // "Reset at" has no German translation: its time reads in English, the sentence's language.
        {10, now.adding(3600 * 4 + 300), "de_DE", "Europe/Berlin", "10%", "90%", "Today 15:05"},
        // 23:30 UTC is already the next day in Berlin; US English, a 12-hour locale, reads the 24-hour
        // cycle since the marker is dropped.
        {10, now.adding(3600 * 13 + 1800), "en_US", "Europe/Berlin", "10%", "90%", "1d 00:30"},
    };
    for (const auto& c : cases) {
        const auto rows = UsageInfoRow::windowRows("weekly", "Weekly", c.used, c.reset, c.locale, c.timeZone, now);
        // A window gives two rows even when the reset is unknown; a wrong count ends the test
        // before the rows are indexed.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], (UsageInfoRow{"weekly", "Weekly", c.value, c.remaining, std::nullopt}));
        EXPECT_EQ(rows[1],
                  (UsageInfoRow{"weekly-reset", "Weekly \u00b7 Reset at", c.resetText, std::nullopt, std::nullopt}))
            << c.locale << ' ' << c.timeZone;
    }
}

}  // namespace
}  // namespace tallimo
