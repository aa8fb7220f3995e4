/*
 * Checks the texts that tell how long a quota window is and when it resets. A service's count and
 * unit become seconds, and seconds become a label; a reset moment becomes a countdown where one is
 * allowed and possible, else a day and clock time, else "Unknown". Moments and zones are fixed, so
 * the machine's clock plays no part. The current locale outlives a test, so those that change it
 * set en_US_POSIX again at their end.
 */
#include "core/services/snapshots/UsageTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/platform/Error.h"
#include "core/platform/Keychain.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/platform/UrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

Date at(double unixSeconds) { return Date::fromUnix(unixSeconds); }

// 2024-03-10 12:00:00 UTC (13:00 in Berlin).
constexpr double kNoon = 1710072000;

class UsageTexts : public ::testing::Test {
protected:
    testing::TestEnvironment env;
};

// Hours are used if they divide the length evenly, then minutes, then seconds: 5400 is no whole
// number of hours and gives 90 minutes. Hours are the largest unit, so a full day reads as 24
// hours. An absent, zero or negative length gets the general wording.
TEST_F(UsageTexts, ShortWindowLabelNamesTheLargestWholeUnit) {
    const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
        {std::nullopt, "Short-term quota"},
        {0, "Short-term quota"},
        {-60, "Short-term quota"},
        {3600, "1-hour limit"},
        {18000, "5-hour limit"},
        {86400, "24-hour limit"},
        {60, "1-minute limit"},
        {3660, "61-minute limit"},
        {5400, "90-minute limit"},
        {1, "1-second limit"},
        {90, "90-second limit"},
        {3601, "3601-second limit"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(shortWindowLabel(seconds), text) << (seconds ? std::to_string(*seconds) : "none");
}

struct WindowCase {
    std::optional<std::int64_t> count;
    std::optional<std::string> unit;
    std::optional<std::int64_t> seconds;
};

// Units match in upper or lower case, singular or plural, with or without the time_unit_ prefix,
// but spaces around them are not trimmed. A count of zero or less, or a missing part, gives no
// length.
TEST_F(UsageTexts, WindowSecondsMultipliesKnownUnitsAndRefusesTheRest) {
    // The largest count of days that fits is max / 86400, rounded down; one more would overflow
    // the 64-bit product. Signed overflow is undefined in C++, so it has to be ruled out before
    // multiplying.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    const WindowCase cases[] = {
        {5, "hour", 18000},
        {5, "time_unit_minute", 300},
        {5, "TIME_UNIT_HOUR", 18000},
        {2, "Days", 172800},
        {1, "TIME_UNIT_DAY", 86400},
        {90, "SECONDS", 90},
        {7, "minutes", 420},
        {0, "HOUR", std::nullopt},
        {-3, "HOUR", std::nullopt},
        {5, "WEEK", std::nullopt},
        {5, " hour", std::nullopt},
        {5, "", std::nullopt},
        {std::nullopt, "HOUR", std::nullopt},
        {5, std::nullopt, std::nullopt},
        {max, "SECOND", max},
        {max / 86400, "DAY", (max / 86400) * 86400},
        {max / 86400 + 1, "DAY", std::nullopt},
        {max, "MINUTE", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowSeconds(c.count, c.unit), c.seconds)
            << c.count.value_or(-999) << " " << c.unit.value_or("<none>");
}

TEST_F(UsageTexts, WindowSecondsUnitMatchIgnoresTheUsersLocale) {
    // Turkish upper-casing turns "i" into a dotted capital, which must not break "minute".
    setCurrentLocaleForTesting("tr_TR");
    // EXPECT rather than ASSERT, so a mismatch does not leave the test before the locale is put
    // back.
    EXPECT_EQ(windowSeconds(1, std::string("minute")), 60);
    EXPECT_EQ(windowSeconds(1, std::string("time_unit_minute")), 60);
    setCurrentLocaleForTesting("en_US_POSIX");
}

// Started minutes count as full ones and at least one is shown: 61 seconds read 2m, 0 reads 1m.
// Rounding comes before the split into hours, so 3599 seconds are 60 minutes and read 1h 0m. The
// one-day limit also applies to the rounded value: 86340 seconds are 1439 minutes and fit, 86341
// round up to 1440 and give no text.
TEST_F(UsageTexts, ResetCountdownRoundsMinutesUpWithinOneDay) {
    const std::pair<double, std::optional<std::string>> cases[] = {
        {0, "1m"},
        {0.5, "1m"},
        {59, "1m"},
        {60, "1m"},
        {61, "2m"},
        {2940, "49m"},
        {3540, "59m"},
        {3599, "1h 0m"},
        {3600, "1h 0m"},
        {7500, "2h 5m"},
        {86340, "23h 59m"},
        {86341, std::nullopt},
        {200000, std::nullopt},
        {-1, std::nullopt},
        {1e300, std::nullopt},
    };
    for (const auto& [secondsLeft, text] : cases) {
        for (const char* locale : {"en_US", "en_GB"})
            EXPECT_EQ(resetCountdownText(at(kNoon + secondsLeft), locale, at(kNoon)), text)
                << secondsLeft << " " << locale;
    }
    EXPECT_FALSE(resetCountdownText(Date{std::numeric_limits<double>::quiet_NaN()}, "en_US", at(kNoon)));
}

struct ResetCase {
    const char* name;
    double now;
    std::optional<double> reset;
    const char* locale;
    const char* timeZone;
    bool allowCountdown;
    std::string expected;
};

// Days are counted between calendar dates in the given zone, not in spans of 24 hours: 08:00
// tomorrow is 20 hours after noon and already reads 1d, while 00:10 today reads Today although it
// has passed. The zone can change the answer: at 22:30 UTC a reset at 23:30 is today, but in
// Berlin it falls at 00:30 on the next day.
TEST_F(UsageTexts, ResetDateTextByDayLocaleAndTimeZone) {
    // The German words come from the translation lookup, so these cases pin the day, hour and zone
    // but not the wording.
    const std::string deToday = localizedFormat("Today %@", {std::string("15:05")}, "de_DE");
    const std::string deTomorrow = localizedFormat("%lldd %@", {std::int64_t{1}, std::string("09:00")}, "de_DE");
    const std::string deCountdown = localizedFormat("%lldm", {std::int64_t{30}}, "de_DE");
    const ResetCase cases[] = {
        {"no date", kNoon, std::nullopt, "en_GB", "UTC", true, "Unknown"},
        {"countdown allowed", kNoon, kNoon + 1800, "en_GB", "UTC", true, "30m"},
        {"countdown in hours", kNoon, kNoon + 7500, "en_US", "UTC", true, "2h 5m"},
        {"countdown refused", kNoon, kNoon + 1800, "en_GB", "UTC", false, "Today 12:30"},
        {"later today, 24-hour clock", kNoon, 1710079500, "en_GB", "UTC", false, "Today 14:05"},
        // A 12-hour locale drops the marker, so it reads the 24-hour cycle: never "Today 02:05".
        {"later today, 12-hour locale", kNoon, 1710079500, "en_US", "UTC", false, "Today 14:05"},
        {"later today, 12-hour locale in Berlin", kNoon, 1710079500, "en_US", "Europe/Berlin", false, "Today 15:05"},
        {"tomorrow evening, 12-hour locale", kNoon, 1710144000 + 36000, "en_US", "UTC", false, "1d 18:00"},
        {"later today in Berlin", kNoon, 1710079500, "en_GB", "Europe/Berlin", false, "Today 15:05"},
        {"earlier today is still today", kNoon, 1710029400, "en_GB", "UTC", true, "Today 00:10"},
        {"earlier today, 12-hour locale", kNoon, 1710029400, "en_US", "UTC", true, "Today 00:10"},
        {"tomorrow", kNoon, 1710144000, "en_GB", "UTC", false, "1d 08:00"},
        {"tomorrow, countdown allowed but over a day away", 1710054000, 1710144000, "en_US", "UTC", true, "1d 08:00"},
        {"two days, countdown allowed", kNoon, 1710234300, "en_US", "UTC", true, "2d 09:05"},
        {"tomorrow in Berlin", kNoon, 1710144000, "en_GB", "Europe/Berlin", false, "1d 09:00"},
        {"two days", kNoon, 1710234300, "en_GB", "UTC", false, "2d 09:05"},
        {"yesterday", kNoon, 1710028740, "en_GB", "UTC", false, "Unknown"},
        {"yesterday in UTC is today in Berlin", kNoon, 1710028740, "en_GB", "Europe/Berlin", false, "Today 00:59"},
        {"late evening: same day in UTC", 1710109800, 1710113400, "en_GB", "UTC", false, "Today 23:30"},
        {"late evening: next day in Berlin", 1710109800, 1710113400, "en_GB", "Europe/Berlin", false, "1d 00:30"},
        {"German today", kNoon, 1710079500, "de_DE", "Europe/Berlin", false, deToday},
        {"German tomorrow", kNoon, 1710144000, "de_DE", "Europe/Berlin", false, deTomorrow},
        {"German countdown", kNoon, kNoon + 1800, "de_DE", "Europe/Berlin", true, deCountdown},
    };
    for (const auto& c : cases) {
        const auto reset = c.reset ? std::optional<Date>(at(*c.reset)) : std::nullopt;
        EXPECT_EQ(resetDateText(reset, c.locale, c.timeZone, at(c.now), c.allowCountdown), c.expected) << c.name;
    }
    EXPECT_EQ(formatHourMinute(at(1710079500), "de_DE", "Europe/Berlin"), "15:05");
}

// A refresh writes every card's reset texts on the GUI thread: the formatters behind them are built
// once per locale, pattern and zone, not once per card.
TEST_F(UsageTexts, ResetTextsOfTwoThousandCardsBuildNoFormatterAfterTheFirstCards) {
    const char* locales[] = {"en_US", "de_DE", "ja_JP"};
    const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York"};
    // Nine consecutive cards cover the nine pairs of locale and zone, as the locale changes with
    // every card and the zone after every third. Even cards may show a countdown; each card also
    // asks for the form without one.
    const auto writeCards = [&](int cards) {
        std::size_t written = 0;
        for (int card = 0; card < cards; ++card) {
            const char* locale = locales[card % 3];
            const char* zone = zones[(card / 3) % 3];
            // Resets from minutes to six days away, each card its own moment.
            const Date reset = at(kNoon + 60.0 * 37 * (card % 230) + card);
            written += resetDateText(reset, locale, zone, at(kNoon), card % 2 == 0).size();
            written += resetDateText(reset, locale, zone, at(kNoon), false).size();
        }
        return written;
    };
    // Forty cards reach 39 * 2220 + 39 seconds ahead, just over 24 hours. That gives each pair a
    // countdown, a today and a later-day text before the count is taken.
    ASSERT_GT(writeCards(40), 0u);  // every locale, zone and kind of text once
    const std::uint64_t afterFirstCards = formatterConstructionCount();
    ASSERT_GT(writeCards(2000), 0u);
    EXPECT_EQ(formatterConstructionCount(), afterFirstCards);
}

// The given locale shapes the clock time, but this word follows the current one. Both ways to
// reach it are tried: no date, and a date before today.
TEST_F(UsageTexts, UnknownFollowsTheCurrentLocaleNotTheGivenOne) {
    for (const char* current : {"en_US_POSIX", "de_DE"}) {
        setCurrentLocaleForTesting(current);
        const std::string unknown = localized("Unknown", current);
        EXPECT_EQ(resetDateText(std::nullopt, "en_GB", "UTC", at(kNoon), true), unknown) << current;
        EXPECT_EQ(resetDateText(at(1710028740), "en_GB", "UTC", at(kNoon), false), unknown) << current;
    }
    setCurrentLocaleForTesting("en_US_POSIX");
}

// Type and code decide, not the words: a runtime_error saying "cancelled" is an ordinary failure,
// and a UrlError counts only with the cancelled code.
TEST(CancellationError, RecognisesOnlyCancellation) {
    EXPECT_TRUE(isCancellationError(CancelledError{}));
    EXPECT_TRUE(isCancellationError(UrlError(UrlError::Code::cancelled)));
    for (auto code : {UrlError::Code::timedOut, UrlError::Code::cannotConnectToHost, UrlError::Code::unknown,
                      UrlError::Code::badServerResponse})
        EXPECT_FALSE(isCancellationError(UrlError(code))) << static_cast<int>(code);
    EXPECT_FALSE(isCancellationError(KeychainError(KeychainStatus::internalComponent)));
    EXPECT_FALSE(isCancellationError(std::runtime_error("cancelled")));
}

}  // namespace
}  // namespace tallimo
