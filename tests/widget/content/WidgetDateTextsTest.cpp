/*
 * Pins the texts built from dates and durations: the time left to a reset, the age of a reading
 * and the title of a limit window. Fixed instants, and locale and time zone arguments where the
 * functions take them, keep the results independent of the machine's clock. Reset texts switch
 * from a countdown to calendar days as the distance grows, while age texts go by elapsed seconds.
 * The German reset test also sets the current locale and has to reset it before it ends.
 */
#include <gtest/gtest.h>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"
#include "widget/content/WidgetDateTexts.h"

namespace tallimo {
namespace {

class WidgetDateTextsTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment_;
};

TEST_F(WidgetDateTextsTest, resetCountdownUnderADay) {
    const Date now{800000000};
    struct Case {
        double ahead;
        std::string text;
    };
    // Seconds round up to whole minutes, with one minute as the floor: 61 gives 2m, and 3599 gives
    // 60 minutes, which carry into "1h 0m". 86340 is exactly 23 hours 59 minutes, so nothing is
    // rounded.
    for (const auto& c : std::vector<Case>{{0, "1m"}, {59, "1m"}, {61, "2m"}, {3599, "1h 0m"}, {86340, "23h 59m"}}) {
        SCOPED_TRACE(c.ahead);
        EXPECT_EQ(resetText(now.adding(c.ahead), "en_US", "UTC", now), c.text);
    }
}

TEST_F(WidgetDateTextsTest, resetDaysAreCalendarDaysOfTheTimeZone) {
    struct Case {
        const char* timeZone;
        const char* locale;
        // now and reset as wall-clock times of the zone
        int nowDay, nowHour, nowMinute;
        int resetDay, resetHour, resetMinute;
        std::string text;
    };
    const std::vector<Case> cases = {
        // 86341 seconds ahead on the next calendar day.
        {"UTC", "en_US", 10, 12, 0, 11, 12, 0, "1d 12:00"},
        // 26 hours ahead from 22:00 is midnight two days on.
        {"Europe/Berlin", "de_DE", 10, 22, 0, 12, 0, 0, "2 T 00:00"},
        // A reset a minute ago today; one on the day before.
        {"America/New_York", "en_US", 10, 9, 30, 10, 9, 29, "Today 09:29"},
        {"Asia/Tokyo", "ja_JP", 10, 9, 30, 9, 23, 0, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The optional is dereferenced unchecked, so a new row must name a wall-clock time that
        // exists in its zone. None of these four zones changes its clocks between 9 and 12 March
        // 2026.
        const Date now = *dateFromFields(2026, 3, c.nowDay, c.nowHour, c.nowMinute, 0, c.timeZone);
        const Date reset = *dateFromFields(2026, 3, c.resetDay, c.resetHour, c.resetMinute, 0, c.timeZone);
        EXPECT_EQ(resetText(reset, c.locale, c.timeZone, now), c.text);
    }
    EXPECT_EQ(resetText(std::nullopt, "en_US", "UTC", Date{0}), "Unknown");
}

TEST_F(WidgetDateTextsTest, germanResetTextsAreLocalised) {
    setCurrentLocaleForTesting("de_DE");
    const Date now = *dateFromFields(2026, 3, 10, 8, 0, 0, "Europe/Berlin");
    // 3 * 86400 seconds from 10 March 08:00 is 13 March 08:00, hence the arguments 3 and "08:00".
    EXPECT_EQ(resetText(now.adding(3 * 86400), "de_DE", "Europe/Berlin", now),
              localizedFormat("%lldd %@", {std::int64_t{3}, std::string("08:00")}, "de_DE"));
    setCurrentLocaleForTesting("");
}

TEST_F(WidgetDateTextsTest, updatedTexts) {
    const Date now{800000000};
    EXPECT_EQ(relativeUpdatedText(now.adding(-59.9), "en_US", now), "Just now");
    EXPECT_EQ(relativeUpdatedText(now.adding(4), "en_US", now), "Just now");
    EXPECT_NE(relativeUpdatedText(now.adding(5), "en_US", now), "Just now");
    EXPECT_EQ(relativeUpdatedText(now.adding(-60), "en_US", now), "1 min ago");
    EXPECT_EQ(relativeUpdatedText(now.adding(-300), "en_US", now), "5 min ago");
    EXPECT_EQ(relativeUpdatedText(now.adding(-7200), "en_US", now), "2 hr ago");
    // Only English texts lose the abbreviation's period.
    const std::string german = relativeUpdatedText(now.adding(-300), "de_DE", now);
    EXPECT_NE(german.find("Min."), std::string::npos) << german;
    EXPECT_EQ(updatedText(std::nullopt, "en_US", now), "Not updated");
    EXPECT_EQ(referenceUpdatedText(now.adding(-30), "en_US", now), "Just now");
    // Only the two largest units are kept: this age is 1 day, 3 hours and 2 minutes, and the
    // minutes are dropped.
    EXPECT_EQ(referenceUpdatedText(now.adding(-(86400 + 3 * 3600 + 120)), "en_US", now), "1 day, 3 hr");
    EXPECT_EQ(referenceUpdatedText(now.adding(-(2 * 3600 + 5 * 60)), "en_US", now), "2 hr, 5 min");
}

TEST_F(WidgetDateTextsTest, windowDurationTitles) {
    struct Case {
        std::optional<std::int64_t> seconds;
        std::string title;
    };
    // A missing, zero or negative length falls back to "Weekly". The weekly range starts at 6 days
    // (518400) and ends just below 28 days (2419200), where "Monthly" begins. 518399 is no whole
    // number of hours, so it is spelled out in seconds.
    for (const auto& c : std::vector<Case>{{std::nullopt, "Weekly"},
                                           {0, "Weekly"},
                                           {-60, "Weekly"},
                                           {18000, "5-hour limit"},
                                           {86400, "24-hour limit"},
                                           {518399, "518399-second limit"},
                                           {518400, "Weekly"},
                                           {604800, "Weekly"},
                                           {2419199, "Weekly"},
                                           {2419200, "Monthly"},
                                           {2592000, "Monthly"}}) {
        EXPECT_EQ(windowDurationTitle(c.seconds), c.title);
    }
}

}  // namespace
}  // namespace tallimo
