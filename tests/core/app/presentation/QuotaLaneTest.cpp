/*
 * Checks what one quota lane says and where its parts are drawn. The first tests turn a
 * QuotaWindow (share used, reset, start) into a QuotaLaneModel and compare its percentage, tone,
 * warning and reset texts at a fixed time, across locales and time zones. The pace test covers how
 * much of the window's time has passed. The last test takes plain numbers, a progress and a pace
 * as the model yields them, and checks the rectangles for track, fill and marker.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/app/presentation/QuotaLaneGeometry.h"
#include "core/app/presentation/QuotaLaneModel.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// In seconds, the unit that Date::adding takes.
constexpr double kHour = 3600;
constexpr double kDay = 86400;
// Monday 5 January 2026, 10:00 UTC.
const Date kLaneNow = Date::fromUnix(1767607200);

// Reset and start are optional because each feature needs a different part: the percentage needs
// neither, the reset text needs the reset, and the pace and the run-out forecast need both.
QuotaWindow window(std::optional<double> used, std::optional<Date> reset = std::nullopt,
                   std::optional<Date> start = std::nullopt) {
    return QuotaWindow{"weekly", "Weekly", used, reset, start};
}

TEST(QuotaLaneModelTest, FiguresToneAndWarning) {
    testing::TestEnvironment environment;
    using D = UsageDisplayPreference;
    struct Case {
        const char* name;
        QuotaWindow window;
        D display;
        std::string percent;
        double progress;
        QuotaTone tone;
        std::optional<std::string> warningLabel;
        std::optional<std::string> warningTime;
    };
    // Progress is a share kept between 0 and 1, even where the text goes on to "130%". It keeps
    // its fraction when the text is rounded: 0.3 reads "0%" but still gives 0.003, so the bar can
    // show a trace of use. A missing figure reads as a dash, not as "0%". An exhausted window
    // carries a warning label without a time, as it has already run out. On track means 20% in two
    // days, so about 70% by the reset five days later.
    const Case cases[] = {
        {"over the top, used form", window(100.4), D::used, "100%", 1, QuotaTone::danger, "Out of quota", {}},
        {"just under exhausted", window(99.4), D::used, "99%", 0.994, QuotaTone::normal, {}, {}},
        {"half rounds up, used", window(12.5), D::used, "13%", 0.125, QuotaTone::normal, {}, {}},
        {"half rounds up, remaining", window(12.5), D::remaining, "88%", 0.875, QuotaTone::normal, {}, {}},
        {"over the top, remaining", window(120), D::remaining, "0%", 0, QuotaTone::danger, "Out of quota", {}},
        {"used form is not capped", window(130), D::used, "130%", 1, QuotaTone::danger, "Out of quota", {}},
        {"tiny share", window(0.3), D::used, "0%", 0.003, QuotaTone::normal, {}, {}},
        {"no figure", window(std::nullopt), D::remaining, "\u2014", 0, QuotaTone::normal, {}, {}},
        // Half the quota gone in two of seven days: at that rate it is empty in two more days.
        {"runs out before reset", window(50, kLaneNow.adding(5 * kDay), kLaneNow.adding(-2 * kDay)), D::used, "50%",
         0.5, QuotaTone::warning, "Runs out at", "2d 10:00"},
        {"on track",
         window(20, kLaneNow.adding(5 * kDay), kLaneNow.adding(-2 * kDay)),
         D::used,
         "20%",
         0.2,
         QuotaTone::normal,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lane = QuotaLaneModel::make(c.window, c.display, kLaneNow, false, "en_US", "UTC");
        EXPECT_EQ(lane.percentText, c.percent);
        // Compared with a tolerance, since dividing by 100 need not give the exact binary value
        // written in the table.
        EXPECT_NEAR(lane.progress, c.progress, 1e-9);
        EXPECT_EQ(lane.tone, c.tone);
        EXPECT_EQ(lane.warningLabel, c.warningLabel);
        EXPECT_EQ(lane.warningTime, c.warningTime);
    }
}

TEST(QuotaLaneModelTest, ResetTextsFollowLocaleAndTimeZone) {
    testing::TestEnvironment environment;
    struct Case {
        const char* name;
        Date reset;
        const char* locale;
        const char* timeZone;
        std::string expected;
    };
    // Below 1440 minutes the text counts down; from exactly 1440 on it gives days and a clock
    // time, so 1439 reads "23h 59m" and 1440 reads "1d 10:00". The clock time is local to the
    // zone: 10:00 UTC is 19:00 in Tokyo, and in January Berlin is one hour ahead of UTC. A reset
    // that has passed is still named if it was today, but not if it was yesterday.
    const Case cases[] = {
        {"countdown in minutes", kLaneNow.adding(45 * 60), "en_US", "UTC", "45m"},
        {"countdown in hours", kLaneNow.adding(3 * kHour + 5 * 60), "en_US", "UTC", "3h 5m"},
        {"last countdown minute", kLaneNow.adding(1439 * 60), "en_US", "UTC", "23h 59m"},
        {"a day ahead", kLaneNow.adding(1440 * 60), "en_US", "UTC", "1d 10:00"},
        {"earlier today", kLaneNow.adding(-kHour), "en_US", "UTC", "Today 09:00"},
        // "Reset at" has no German translation: its time reads in English with it, in Berlin's hours.
        {"earlier today, Berlin", kLaneNow.adding(-kHour), "de_DE", "Europe/Berlin", "Today 10:00"},
        {"German countdown", kLaneNow.adding(45 * 60), "de_DE", "Europe/Berlin", "45m"},
        {"German days", kLaneNow.adding(2 * kHour + 3 * kDay), "de_DE", "Europe/Berlin", "3d 13:00"},
        {"days in Tokyo", kLaneNow.adding(2 * kDay), "en_GB", "Asia/Tokyo", "2d 19:00"},
        {"yesterday is unknown", kLaneNow.adding(-kDay), "en_US", "UTC", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window has no start, so no run-out can be forecast and only the reset text is under
        // test.
        const auto lane = QuotaLaneModel::make(window(10, c.reset), UsageDisplayPreference::used, kLaneNow, false,
                                               c.locale, c.timeZone);
        EXPECT_EQ(lane.resetLabel, "Reset at");
        EXPECT_EQ(lane.resetTime, c.expected);
    }
    // "Runs out at" has one: its time reads in German.
    const auto german = QuotaLaneModel::make(window(50, kLaneNow.adding(5 * kDay), kLaneNow.adding(-2 * kDay)),
                                             UsageDisplayPreference::used, kLaneNow, false, "de_DE", "Europe/Berlin");
    EXPECT_EQ(german.warningLabel, "Aufgebraucht um");
    // Empty in two days at 10:00 UTC, which is 11:00 in Berlin. Label and time must share a
    // language, so the day unit becomes "T" here.
    EXPECT_EQ(german.warningTime, "2 T 11:00");
}

TEST(QuotaLaneModelTest, ProminentAndOrdinaryLanesDiffer) {
    testing::TestEnvironment environment;
    const auto withReset = window(40, kLaneNow.adding(45 * 60));
    const auto prominent =
        QuotaLaneModel::make(withReset, UsageDisplayPreference::used, kLaneNow, true, "en_US", "UTC");
    const auto ordinary =
        QuotaLaneModel::make(withReset, UsageDisplayPreference::used, kLaneNow, false, "en_US", "UTC");
    // The prominent lane is thicker and more widely spaced than the ordinary one, though both come
    // from the same window; only the flag differs.
    EXPECT_EQ(prominent.lineHeight, 6);
    EXPECT_EQ(prominent.spacing, 10);
    EXPECT_EQ(ordinary.lineHeight, 4);
    EXPECT_EQ(ordinary.spacing, 6);
    // Only the prominent lane puts the window's title into its footer.
    EXPECT_EQ(prominent.footerLeadingText(), "Weekly \u00B7 Reset at 45m");
    EXPECT_EQ(ordinary.footerLeadingText(), "Reset at 45m");

    // Without a reset the title stands alone, without the middle dot.
    const auto bare = QuotaLaneModel::make(window(40), UsageDisplayPreference::used, kLaneNow, true, "en_US", "UTC");
    EXPECT_EQ(bare.footerLeadingText(), "Weekly");
    EXPECT_FALSE(bare.resetLabel);
}

TEST(QuotaLaneModelTest, PaceFollowsElapsedShare) {
    struct Case {
        const char* name;
        QuotaWindow window;
        UsageDisplayPreference display;
        std::optional<double> pace;
    };
    // The window lasts four days and one has passed: 1 / 4 gives 0.25, or 0.75 when the remaining
    // share is shown.
    const Date start = kLaneNow.adding(-kDay);
    const Date reset = kLaneNow.adding(3 * kDay);
    // The used share is 10 throughout, because pace depends on time alone. Moments outside the
    // window are held at its ends: with the reset an hour ago, 24 of 23 hours have passed, which
    // counts as 1. A missing end, or a reset equal to the start, gives no pace; the latter would
    // divide by zero.
    const Case cases[] = {
        {"quarter gone, used", window(10, reset, start), UsageDisplayPreference::used, 0.25},
        {"quarter gone, remaining", window(10, reset, start), UsageDisplayPreference::remaining, 0.75},
        {"before the start", window(10, reset, kLaneNow.adding(kDay)), UsageDisplayPreference::used, 0},
        {"after the reset", window(10, kLaneNow.adding(-kHour), start), UsageDisplayPreference::used, 1},
        {"after the reset, remaining", window(10, kLaneNow.adding(-kHour), start), UsageDisplayPreference::remaining,
         0},
        {"no start", window(10, reset), UsageDisplayPreference::used, std::nullopt},
        {"no reset", window(10, std::nullopt, start), UsageDisplayPreference::used, std::nullopt},
        {"reset not after start", window(10, start, start), UsageDisplayPreference::used, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pace = QuotaLaneModel::paceOf(c.window, c.display, kLaneNow);
        // Must stop the test on a mismatch, as the lines below read both optionals.
        ASSERT_EQ(pace.has_value(), c.pace.has_value());
        if (pace) {
            EXPECT_NEAR(*pace, *c.pace, 1e-9);
        }
    }
}

TEST(QuotaLaneGeometryTest, FillAndMarker) {
    struct Case {
        const char* name;
        double width, lineHeight, progress;
        std::optional<double> pace;
        std::optional<double> fillWidth;
        std::optional<double> markerX;
    };
    // A fill is at least as wide as the line is high, so a share of 0.003, only 0.3 wide on a
    // track of 100, is drawn as a dot 4 wide. Zero and negative shares get no fill at all, and 1.7
    // is cut to the full track. The marker is 5 wide and stays inside the track: 0 at the start,
    // 95 at the end, and 47.5 in the middle, which centres it on 50.
    const Case cases[] = {
        {"nothing used: no fill at all", 100, 4, 0, std::nullopt, std::nullopt, std::nullopt},
        {"tiny share is a dot", 100, 4, 0.003, std::nullopt, 4, std::nullopt},
        {"half", 100, 6, 0.5, std::nullopt, 50, std::nullopt},
        {"beyond full", 100, 4, 1.7, std::nullopt, 100, std::nullopt},
        {"negative", 100, 4, -0.2, std::nullopt, std::nullopt, std::nullopt},
        {"pace at the start", 100, 4, 0.5, 0.0, 50, 0},
        {"pace at the end", 100, 4, 0.5, 1.0, 50, 95},
        {"pace centred", 100, 4, 0.5, 0.5, 50, 47.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = QuotaLaneGeometry::make(c.width, c.lineHeight, c.progress, c.pace);
        // The marker stands out 5 above and 5 below the line, so a line of 4 needs a height of 14.
        // That is why the track and the fill start at y = 5.
        const double total = c.lineHeight + 10;
        EXPECT_EQ(g.track, (QuotaLaneRect{0, 5, c.width, c.lineHeight}));
        ASSERT_EQ(g.fill.has_value(), c.fillWidth.has_value());
        if (g.fill) {
            EXPECT_EQ(*g.fill, (QuotaLaneRect{0, 5, *c.fillWidth, c.lineHeight}));
        }
        ASSERT_EQ(g.markerOuter.has_value(), c.markerX.has_value());
        if (g.markerOuter) {
            EXPECT_EQ(*g.markerOuter, (QuotaLaneRect{*c.markerX, 0, 5, total}));
            // The inner part leaves a rim of 1.5 at each side and 1 at top and bottom: 5 - 2 * 1.5
            // gives the width of 2.
            EXPECT_EQ(*g.markerInner, (QuotaLaneRect{*c.markerX + 1.5, 1, 2, total - 2}));
        }
    }
}

}  // namespace
}  // namespace tallimo
