/*
 * Checks how a Kimi usage answer becomes rows and a headline. Input comes in two shapes: counted
 * details, which give a percentage plus used and remaining counts, and ratio pools, which give
 * only a percentage. In these tests the weekly window leads over the session, the monthly one
 * leads when there is no weekly, and a lone session leads by itself. Most tests go through the
 * fixture's build, which fixes the time and the English locale; the last one calls the builder
 * directly to vary the locale.
 */
#include "core/services/snapshots/KimiSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "tests/core/services/snapshots/SnapshotTesting.h"

namespace tallimo {
namespace {

const Date kKimiNow = testing::utc(2026, 3, 10, 6);

// Lets a test write the detail as a braced list in the order limit, used, remaining, reset time.
// The detail is taken by value and then moved into the result.
KimiRateLimit limit(std::int64_t duration, const std::string& unit, KimiUsageDetail detail) {
    return KimiRateLimit{KimiLimitWindow{duration, unit}, std::move(detail)};
}

class KimiSnapshotBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }

    // Passes one time both as the last update and as the current time, so "Today" means 10 March
    // in the zone given.
    static ConnectionUsageSnapshot build(const KimiUsageResponse& response, const std::string& timeZone = "UTC") {
        return KimiSnapshotBuilder::build(response, kKimiNow, "en_US", timeZone, kKimiNow);
    }
};

TEST_F(KimiSnapshotBuilderTest, WeeklyAndSessionWithCounts) {
    KimiUsageResponse response;
    // No remaining count is given, so it is derived: 2000 - 1500 = 500. The share used is 1500 /
    // 2000 = 75%.
    response.usage = KimiUsageDetail{2000, 1500, std::nullopt, "2026-03-13T06:00:00Z"};
    // 300 minutes are 5 hours, which gives the "5-hour limit" label and the 18000 seconds expected
    // below.
    response.limits = std::vector<KimiRateLimit>{limit(300, "TIME_UNIT_MINUTE", {100, 25, 75, "2026-03-10T08:00:00Z"})};

    const auto snapshot = build(response);

    EXPECT_EQ(testing::rowIds(snapshot),
              (std::vector<std::string>{"week", "week-used", "week-remaining", "week-reset", "session", "session-used",
                                        "session-remaining", "session-reset", "updated"}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "week"),
              (UsageInfoRow{"week", "Current week", "75%", "25%", std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "week-used"),
              (UsageInfoRow{"week-used", "Requests used", "1,500", std::nullopt, std::nullopt}));
    EXPECT_EQ(testing::rowWithId(snapshot, "week-remaining")->label, "Requests remaining");
    EXPECT_EQ(testing::rowWithId(snapshot, "week-remaining")->value, "500");
    EXPECT_EQ(testing::rowWithId(snapshot, "week-reset")->label, "Weekly reset");
    EXPECT_EQ(*testing::rowWithId(snapshot, "session"),
              (UsageInfoRow{"session", "5-hour limit", "25%", "75%", std::nullopt}));
    EXPECT_EQ(testing::rowWithId(snapshot, "session-used")->label, "5-hour limit \u00b7 Used");
    EXPECT_EQ(testing::rowWithId(snapshot, "session-remaining")->label, "5-hour limit \u00b7 Remaining");
    EXPECT_EQ(
        *testing::rowWithId(snapshot, "session-reset"),
        (UsageInfoRow{"session-reset", "5-hour limit \u00b7 Reset at", "Today 08:00", std::nullopt, std::nullopt}));

    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    EXPECT_EQ(snapshot.usedPercent, 75);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 75);
    EXPECT_EQ(snapshot.resetAt, testing::utc(2026, 3, 13, 6));
    // Seven days of 86400 seconds, the length of the leading window; the session's length goes
    // into shortWindowSeconds.
    EXPECT_EQ(snapshot.primaryWindowSeconds, 604800);
    EXPECT_EQ(snapshot.sessionUsedPercent, 25);
    // The session resets at 08:00 today, three days before the weekly window that supplies
    // resetAt.
    EXPECT_EQ(snapshot.nearestResetAt, testing::utc(2026, 3, 10, 8));
    EXPECT_EQ(snapshot.shortWindowSeconds, 18000);
    EXPECT_FALSE(snapshot.monthlyUsedPercent);
}

// A missing count is worked out from the limit and the other one: 100 - 30 = 70 used. Results stop
// at zero, so 120 used of 100 leaves 0, and -5 used is shown as 0 with 100 remaining, not 105.
// Used itself is not capped at the limit. With neither count given, nothing is taken as used.
TEST_F(KimiSnapshotBuilderTest, CountsAreDerivedAndFloored) {
    struct Case {
        const char* name;
        KimiUsageDetail detail;
        std::string used;
        std::string remaining;
    };
    const std::vector<Case> cases = {
        {"remaining only", {100, std::nullopt, 30, std::nullopt}, "70", "30"},
        {"used beyond the limit", {100, 120, std::nullopt, std::nullopt}, "120", "0"},
        {"neither", {100, std::nullopt, std::nullopt, std::nullopt}, "0", "100"},
        {"negative used", {100, -5, std::nullopt, std::nullopt}, "0", "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KimiUsageResponse response;
        response.usage = c.detail;
        const auto snapshot = build(response);
        EXPECT_EQ(testing::rowWithId(snapshot, "week-used")->value, c.used);
        EXPECT_EQ(testing::rowWithId(snapshot, "week-remaining")->value, c.remaining);
    }
}

TEST_F(KimiSnapshotBuilderTest, LoneSessionWindowIsTheHeadline) {
    KimiUsageResponse response;
    // The first pool is the session and the third the month, as the next test shows. A ratio is a
    // fraction, so 0.4 becomes 40 percent, and no count rows appear because a pool has no counts.
    response.pools = KimiUsagePools{KimiRatioPool{0.4, "2026-03-10T08:00:00Z"}, std::nullopt, std::nullopt};

    const auto snapshot = build(response);

    EXPECT_EQ(testing::rowIds(snapshot), (std::vector<std::string>{"session", "session-reset", "updated"}));
    EXPECT_EQ(testing::rowWithId(snapshot, "session")->label, "5-hour limit");
    EXPECT_EQ(testing::rowWithId(snapshot, "session-reset")->label, "5-hour limit \u00b7 Reset at");
    EXPECT_EQ(snapshot.segmentLabel, "5-hour limit");
    EXPECT_EQ(snapshot.usedPercent, 40);
    EXPECT_EQ(snapshot.resetAt, testing::utc(2026, 3, 10, 8));
    EXPECT_EQ(snapshot.primaryWindowSeconds, 18000);
    EXPECT_FALSE(snapshot.sessionUsedPercent);
    // Left empty because resetAt already holds the only reset. This differs from the GLM and
    // MiniMax builders, which fill both fields for a lone session.
    EXPECT_FALSE(snapshot.nearestResetAt);
    // The short window's length is given even when that window is the headline, so it equals
    // primaryWindowSeconds here.
    EXPECT_EQ(snapshot.shortWindowSeconds, 18000);
}

TEST_F(KimiSnapshotBuilderTest, MonthlyWithoutWeeklyLeadsAndKeepsTheSession) {
    KimiUsageResponse response;
    response.pools = KimiUsagePools{KimiRatioPool{0.1, "2026-03-10T08:00:00Z"}, std::nullopt,
                                    KimiRatioPool{0.5, "2026-04-01T00:00:00Z"}};

    const auto snapshot = build(response, "Europe/Berlin");

    EXPECT_EQ(testing::rowIds(snapshot),
              (std::vector<std::string>{"month", "month-reset", "session", "session-reset", "updated"}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "month"), (UsageInfoRow{"month", "Monthly", "50%", "50%", std::nullopt}));
    EXPECT_EQ(testing::rowWithId(snapshot, "month-reset")->label, "Monthly \u00b7 Reset at");
    // 08:00 UTC is 09:00 in Berlin, which is an hour ahead on this date.
    EXPECT_EQ(testing::rowWithId(snapshot, "session-reset")->value, "Today 09:00");
    EXPECT_EQ(snapshot.segmentLabel, "Monthly");
    EXPECT_EQ(snapshot.usedPercent, 50);
    EXPECT_EQ(snapshot.resetAt, testing::utc(2026, 4, 1, 0));
    // A month is counted as 30 days: 30 * 86400 seconds.
    EXPECT_EQ(snapshot.primaryWindowSeconds, 2592000);
    // The monthly values fill their own fields as well as the headline ones, whereas a lone
    // session leaves sessionUsedPercent empty.
    EXPECT_EQ(snapshot.monthlyUsedPercent, 50);
    EXPECT_EQ(snapshot.monthlyResetAt, testing::utc(2026, 4, 1, 0));
    EXPECT_EQ(snapshot.sessionUsedPercent, 10);
    EXPECT_EQ(snapshot.nearestResetAt, testing::utc(2026, 3, 10, 8));
}

TEST_F(KimiSnapshotBuilderTest, NoWindowGivesOnlyTheUpdatedRow) {
    const auto snapshot = build(KimiUsageResponse{});
    EXPECT_EQ(testing::rowIds(snapshot), (std::vector<std::string>{"updated"}));
    // With no window there is still a label, and it differs from the one used for a session.
    EXPECT_EQ(snapshot.segmentLabel, "Short-term quota");
    EXPECT_FALSE(snapshot.usedPercent);
    EXPECT_FALSE(snapshot.shortWindowSeconds);
}

TEST_F(KimiSnapshotBuilderTest, CountsReadInTheLanguageOfTheirWords) {
    // On a German desktop "Requests used" stays English, so its count does; "Used" is German.
    setCurrentLocaleForTesting("de_DE");
    KimiUsageResponse response;
    response.usage = KimiUsageDetail{20000, 12345, std::nullopt, std::nullopt};
    response.limits = std::vector<KimiRateLimit>{limit(300, "TIME_UNIT_MINUTE", {5000, 1234, 3766, std::nullopt})};
    const auto snapshot = KimiSnapshotBuilder::build(response, kKimiNow, "de_DE", "UTC", kKimiNow);
    // The number style is chosen row by row, so one snapshot can mix both: of these four counts
    // only the session's used count has the German dot.
    EXPECT_EQ(testing::rowWithId(snapshot, "week-used")->value, "12,345");
    EXPECT_EQ(testing::rowWithId(snapshot, "week-remaining")->value, "7,655");
    EXPECT_EQ(testing::rowWithId(snapshot, "session-used")->value, "1.234");
    EXPECT_EQ(testing::rowWithId(snapshot, "session-remaining")->value, "3,766");
}

}  // namespace
}  // namespace tallimo
