/*
 * Checks how one usage reading turns into the caption, texts, meter and level of a row.
 * usageMetricLine is given the reading, a locale, a time zone and the current time, and the tests
 * compare the fields it returns: first over a table of percent and amount combinations, then with
 * a moving time for the reset text. meterTickCount is tested by itself. Time is passed in, so the
 * results do not depend on when the tests run.
 */
#include "core/app/presentation/UsageMetricLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallimo {
namespace {

using Case = QuotaWindow::Status::Case;
const Date kNow = Date::fromUnix(1776160800);  // 2026-04-14 10:00 UTC

// One reading and the line expected for it. The fraction stays between 0 and 1 even where the text
// does not: 120 used reads "120%" with a full meter.
struct LineCase {
    const char* name;
    // The table fills this in the order used percent, amount text, reset time, preference, and
    // leaves out the run-out status that follows.
    UsageMetricInput input;
    const char* caption;
    const char* value;
    double fraction;
    // False only where an amount stands alone; with no figure at all the row keeps an empty meter
    // beside the dash.
    bool meter;
    std::optional<std::string> amountLine;
    // The level follows the used share whatever the row displays, so 96 used is critical although
    // it reads "4%" left. It goes by the unrounded figure: 79.9 reads "80%" but is still normal,
    // and 80 is high.
    UsageLevel level;
    bool valueColored;
};

// GCC 12 takes the table's empty optional amounts for uninitialised when it inlines their
// destruction (a known false positive of -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(UsageMetricLineTest, ReadsEveryFigureTheWayTheRowsShowIt) {
    const LineCase cases[] = {
        {"below80",
         {79.9, {}, {}, UsageDisplayPreference::used},
         "Used",
         "80%",
         0.799,
         true,
         {},
         UsageLevel::normal,
         false},
        {"at80", {80, {}, {}, UsageDisplayPreference::used}, "Used", "80%", 0.8, true, {}, UsageLevel::high, true},
        {"at95", {95, {}, {}, UsageDisplayPreference::used}, "Used", "95%", 0.95, true, {}, UsageLevel::critical, true},
        {"remaining96",
         {96, {}, {}, UsageDisplayPreference::remaining},
         "Left",
         "4%",
         0.04,
         true,
         {},
         UsageLevel::critical,
         true},
        {"over100used",
         {120, {}, {}, UsageDisplayPreference::used},
         "Used",
         "120%",
         1,
         true,
         {},
         UsageLevel::critical,
         true},
        {"over100left",
         {120, {}, {}, UsageDisplayPreference::remaining},
         "Left",
         "0%",
         0,
         true,
         {},
         UsageLevel::critical,
         true},
        {"amountOnly",
         {{}, "1,260 / 2,000", {}, UsageDisplayPreference::used},
         "",
         "1,260 / 2,000",
         0,
         false,
         {},
         UsageLevel::normal,
         false},
        {"nothing", {{}, {}, {}, UsageDisplayPreference::used}, "", "\u2014", 0, true, {}, UsageLevel::normal, false},
        {"percentAndAmount",
         {40, "739.5 / 2,000", {}, UsageDisplayPreference::remaining},
         "Left",
         "60%",
         0.6,
         true,
         "739.5 / 2,000",
         UsageLevel::normal,
         false},
        {"nan",
         {std::numeric_limits<double>::quiet_NaN(), {}, {}, UsageDisplayPreference::used},
         "",
         "\u2014",
         0,
         true,
         {},
         UsageLevel::normal,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = usageMetricLine(c.input, "en_US", "UTC", kNow);
        EXPECT_EQ(line.caption, c.caption);
        EXPECT_EQ(line.valueText, c.value);
        // Compared with a tolerance because a remaining share comes from a subtraction, and 0.04
        // need not come out exact.
        EXPECT_NEAR(line.meterFraction, c.fraction, 1e-9);
        EXPECT_EQ(line.showsMeter, c.meter);
        EXPECT_EQ(line.amountLine, c.amountLine);
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(line.valueUsesLevelColor, c.valueColored);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(UsageMetricLineTest, ResetTextOnlyWithPercentAndResetAndFollowsTheClock) {
    // Started minutes count as whole ones: 90 seconds read "2m", and a minute later the 30 that
    // are left read "1m".
    UsageMetricInput input{50, {}, kNow.adding(90), UsageDisplayPreference::used, Case::runsOut};
    auto line = usageMetricLine(input, "en_US", "UTC", kNow);
    EXPECT_EQ(line.resetText, "2m");
    EXPECT_EQ(line.runOut, Case::runsOut);
    EXPECT_EQ(usageMetricLine(input, "en_US", "UTC", kNow.adding(60)).resetText, "1m");

    input.usedPercent.reset();
    EXPECT_FALSE(usageMetricLine(input, "en_US", "UTC", kNow).resetText);
    // The percent is put back first, so the missing reset time is the only reason for the text to
    // be absent.
    input.usedPercent = 50;
    input.resetAt.reset();
    EXPECT_FALSE(usageMetricLine(input, "en_US", "UTC", kNow).resetText);
}

TEST(UsageMetricLineTest, MeterTickCountFitsThreePointSegments) {
    // Ticks are 3 wide with gaps of 2, and the last needs no gap: 20 * 3 + 19 * 2 = 98. Widths too
    // small for one tick, zero and negative ones still give 1.
    const std::pair<double, int> cases[] = {{98, 20}, {1, 1}, {0, 1}, {-50, 1}, {3, 1}, {8, 2}, {298, 60}};
    for (const auto& [width, count] : cases) EXPECT_EQ(meterTickCount(width), count) << width;
    // Converting an infinite result to int would be undefined, so this width has to be caught
    // before the conversion.
    EXPECT_EQ(meterTickCount(std::numeric_limits<double>::infinity()), 1);
}

}  // namespace
}  // namespace tallimo
