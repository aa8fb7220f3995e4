// The phone sample and its texts: the fixed sample values, the countdown's minute boundaries, the
// reset line's day forms, the update line, and the share each metric shows under either choice.
#include <gtest/gtest.h>

#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Text.h"
#include "ui/onboarding/ShowcaseMetricText.h"
#include "ui/onboarding/ShowcaseMultiMediumUsageWidget.h"
#include "ui/onboarding/ShowcasePalette.h"
#include "ui/onboarding/ShowcaseSample.h"

namespace tallimo {
namespace {

// Tuesday 14 April 2026, 10:00 UTC.
const Date kNow = Date::fromUnix(1776160800);

// The sample is built around the moment it is given, so the expected times are offsets from
// `kNow`: 259200 seconds is three days and 7200 is two hours. The two-hour reset reads as a
// countdown. The three-day one is too far off for that and takes the day form, days ahead plus
// clock time, hence "3d 10:00" from a `kNow` of 10:00 UTC.
TEST(ShowcaseSampleTest, SampleHoldsTheFixedAccountsAroundItsMoment) {
    const ShowcaseSample sample(kNow);
    // Stops the test when the size is wrong, because the lines below index up to element 3.
    ASSERT_EQ(sample.multiple.size(), 4u);
    EXPECT_EQ(sample.multiple[0].provider, UsageProvider::codex);
    EXPECT_EQ(sample.multiple[1].provider, UsageProvider::claude);
    EXPECT_EQ(sample.multiple[2].provider, UsageProvider::glm);
    EXPECT_EQ(sample.multiple[3].provider, UsageProvider::kimi);
    EXPECT_EQ(sample.multiple[2].metrics[1].title, "5 hour");
    EXPECT_EQ(sample.codex.metrics[0].usedPercent, 38);
    EXPECT_EQ(sample.codex.metrics[1].usedPercent, 62);
    EXPECT_EQ(sample.claude.metrics[0].usedPercent, 64);
    for (const auto& account : sample.multiple) {
        EXPECT_EQ(account.updatedAt, kNow);
        EXPECT_EQ(account.metrics[0].resetAt, kNow.adding(259200));
        EXPECT_EQ(account.metrics[1].resetAt, kNow.adding(7200));
        EXPECT_EQ(showcaseResetText(account.metrics[1].resetAt, "en_US", "UTC", kNow), "2h 0m");
        EXPECT_EQ(showcaseResetText(account.metrics[0].resetAt, "en_US", "UTC", kNow), "3d 10:00");
    }
    // The tokens-today widget finds a day with usage for the sample's moment.
    EXPECT_GT(sample.tokens.day(tokensLocalDayKey(kNow, currentTimeZone())).totals.tokens, 0);
}

// Seconds are rounded up to whole minutes, with one minute as the least. 3540 seconds is exactly
// 59 minutes, while 3541 becomes 60 and so "1h 0m". 86341 would round up to 1440 minutes, a full
// day, and from there on, as for a moment already past, there is no countdown text.
TEST(ShowcaseSampleTest, CountdownRoundsUpToMinutesWithinADay) {
    const struct {
        double ahead;
        std::optional<std::string> text;
    } cases[] = {
        {0, "1m"},       {30, "1m"},         {3540, "59m"},         {3541, "1h 0m"},
        {7200, "2h 0m"}, {86340, "23h 59m"}, {86341, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showcaseCountdownText(kNow.adding(c.ahead), "en_US", kNow), c.text) << c.ahead;
    }
}

// 86341 seconds after 10:00 is 09:59:01 on the next date, so "1d" counts calendar days, not full
// 24-hour spans, and the seconds are dropped. In the Tokyo case `kNow` is 19:00 local time, so
// eleven hours earlier is 08:00 on the same date; read in UTC it would be 23:00 the day before and
// give "Unknown".
TEST(ShowcaseSampleTest, ResetTextFallsBackToTheDayForm) {
    EXPECT_EQ(showcaseResetText(std::nullopt, "en_US", "UTC", kNow), "Unknown");
    EXPECT_EQ(showcaseResetText(kNow.adding(86341), "en_US", "UTC", kNow), "1d 09:59");
    // Earlier the same day reads "Today", an earlier day "Unknown".
    EXPECT_EQ(showcaseResetText(kNow.adding(-60), "en_US", "UTC", kNow), "Today 09:59");
    EXPECT_EQ(showcaseResetText(kNow.adding(-86400), "en_US", "UTC", kNow), "Unknown");
    // The day boundary is the given zone's.
    EXPECT_EQ(showcaseResetText(kNow.adding(-11 * 3600), "en_US", "Asia/Tokyo", kNow), "Today 08:00");
}

// The window is lopsided: up to 59 seconds back, and a few seconds ahead, so that a stamp slightly
// in front of the clock still reads as fresh. Four seconds ahead is inside it and five is outside.
TEST(ShowcaseSampleTest, UpdatedTextIsJustNowWithinTheMinute) {
    EXPECT_EQ(showcaseUpdatedText(kNow.adding(4), "en_US", kNow), "Just now");
    EXPECT_EQ(showcaseUpdatedText(kNow.adding(-59), "en_US", kNow), "Just now");
    EXPECT_NE(showcaseUpdatedText(kNow.adding(-60), "en_US", kNow), "Just now");
    EXPECT_NE(showcaseUpdatedText(kNow.adding(5), "en_US", kNow), "Just now");
    // Five minutes back is past the "Just now" wording, so this looks at the longer text and
    // requires that it has no full stop followed by a space.
    EXPECT_EQ(showcaseUpdatedText(kNow.adding(-300), "en_GB", kNow).find(". "), std::string::npos);
}

// Text and fraction part ways in two places. Rounding touches only the text: 62.4 used leaves
// 37.6, written "38%" but drawn as 0.376. Going over the limit is kept in the used text, "120%",
// while its fraction stops at 1 and the remaining share stops at 0. A metric with no figure shows
// a dash and an empty fraction.
TEST(ShowcaseSampleTest, MetricShowsTheChosenShare) {
    const struct {
        std::optional<double> used;
        UsageDisplayPreference preference;
        const char* value;
        const char* number;
        double fraction;
    } cases[] = {
        {38, UsageDisplayPreference::remaining, "62%", "62", 0.62},
        {38, UsageDisplayPreference::used, "38%", "38", 0.38},
        {62.4, UsageDisplayPreference::used, "62%", "62", 0.624},
        {62.4, UsageDisplayPreference::remaining, "38%", "38", 0.376},
        {120, UsageDisplayPreference::used, "120%", "120", 1},
        {120, UsageDisplayPreference::remaining, "0%", "0", 0},
        {std::nullopt, UsageDisplayPreference::used, "\u2014", "\u2014", 0},
    };
    for (const auto& c : cases) {
        const ShowcaseMetric metric{"weekly", "Weekly", c.used, std::nullopt};
        EXPECT_EQ(ShowcaseMetricText::value(metric, c.preference, "en_US"), c.value);
        EXPECT_EQ(ShowcaseMetricText::number(metric, c.preference, "en_US"), c.number);
        // The fraction comes out of floating-point arithmetic such as (100 - 62.4) / 100, so it is
        // compared within a tolerance.
        EXPECT_NEAR(ShowcaseMetricText::fraction(metric, c.preference), c.fraction, 1e-9);
    }
    // Under its English title a share is written as English writes it, whatever the desktop's language.
    const ShowcaseMetric weekly{"weekly", "Weekly", 38, std::nullopt};
    // German number formatting puts a space before the percent sign, so "62%" shows that the
    // locale passed in was not followed here.
    EXPECT_EQ(ShowcaseMetricText::value(weekly, UsageDisplayPreference::remaining, "de_DE"), "62%");
    EXPECT_EQ(ShowcaseMetricText::number(weekly, UsageDisplayPreference::remaining, "de_DE"), "62");
}

TEST(ShowcaseSampleTest, PalettesFollowServiceAndScheme) {
    EXPECT_EQ(ShowcasePalette::make(UsageProvider::claude, true).background, QColor(Qt::black));
    EXPECT_EQ(ShowcasePalette::make(UsageProvider::claude, true).foreground, QColor(238, 238, 236));
    // `QColor` stores alpha as an integer, so reading it back gives a value close to 0.78 and not
    // necessarily equal to it.
    EXPECT_NEAR(ShowcasePalette::make(UsageProvider::claude, true).secondary.alphaF(), 0.78, 0.01);
    EXPECT_EQ(ShowcasePalette::make(UsageProvider::grok, false).background, QColor(249, 249, 251));
    EXPECT_NEAR(ShowcasePalette::make(UsageProvider::kimi, true).track.alphaF(), 0.16, 0.01);
    EXPECT_NEAR(ShowcasePalette::make(UsageProvider::codex, true).track.alphaF(), 0.18, 0.01);
}

// The smaller ring needs both conditions, many accounts and little height. Against the first case,
// the second changes only the count and the third only the height, and either change alone brings
// back 26.
TEST(ShowcaseSampleTest, SeveralAccountsTakeSmallerRingsWhenShort) {
    EXPECT_EQ(ShowcaseMultiMediumUsageWidget::ringSize(4, 126), 22);  // the phone's 158-point widget
    EXPECT_EQ(ShowcaseMultiMediumUsageWidget::ringSize(2, 126), 26);
    EXPECT_EQ(ShowcaseMultiMediumUsageWidget::ringSize(4, 200), 26);
}

}  // namespace
}  // namespace tallimo
