/*
 * Checks the snapshot that snapshotForMuseCode makes from a usage record, a fetch time, a locale,
 * a time zone and a clock. One test feeds a complete record and goes through both the display rows
 * and the numeric fields. The other leaves out the weekly window, which makes the headline figure
 * unavailable. The shared fixture pins the locale and the clock, so English labels and relative
 * reset times do not depend on the machine.
 */
#include "core/services/snapshots/MuseCodeSnapshotBuilder.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/core/services/snapshots/UsageInfoRowPrinter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

const Date kMuseCodeNow = Date::fromUnix(1772704800);  // 2026-03-05 10:00 UTC

std::vector<std::string> museCodeIds(const ConnectionUsageSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& row : snapshot.rows) ids.push_back(row.id);
    return ids;
}

class MuseCodeSnapshotBuilderTest : public ::testing::Test {
protected:
    MuseCodeSnapshotBuilderTest() { setCurrentLocaleForTesting("en_US"); }
    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kMuseCodeNow};
};

TEST_F(MuseCodeSnapshotBuilderTest, FullRecord) {
    MuseCodeUsage usage;
    usage.plan = "Plus";
    usage.email = "a@example.com";
    usage.accountID = "acct";
    usage.session = MuseCodeUsage::Window{42.5, 18000, kMuseCodeNow.adding(3600)};
    usage.weekly = MuseCodeUsage::Window{10, 604800, kMuseCodeNow.adding(86400)};
    const auto snapshot = snapshotForMuseCode(usage, kMuseCodeNow, "en_US", "UTC", clock_);

    // Row order is part of the contract: weekly comes before session although the session resets
    // sooner.
    EXPECT_EQ(museCodeIds(snapshot), (std::vector<std::string>{"plan", "email", "weekly", "weekly-reset", "session",
                                                               "session-reset", "updated"}));
    EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"email", "Email", "a@example.com", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[2], (UsageInfoRow{"weekly", "Weekly", "10%", "90%", std::nullopt}));
    // The reset is exactly 24 hours after 10:00 UTC, so it reads as one day ahead at the same time
    // of day.
    EXPECT_EQ(snapshot.rows[3].value, "1d 10:00");
    // Used and remaining are rounded separately: 42.5 gives 43% and the remaining 57.5 gives 58%,
    // so the two texts add up to 101.
    EXPECT_EQ(snapshot.rows[4], (UsageInfoRow{"session", "5-hour limit", "43%", "58%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[5].label, "5-hour limit \u00b7 Reset at");

    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    // The headline percent and resetAt follow the weekly window, while nearestResetAt takes the
    // session reset, one hour away.
    EXPECT_EQ(snapshot.usedPercent, 10);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 10);
    EXPECT_EQ(snapshot.sessionUsedPercent, 42.5);
    EXPECT_EQ(snapshot.shortWindowSeconds, 18000);
    EXPECT_EQ(snapshot.primaryWindowSeconds, 604800);
    EXPECT_EQ(snapshot.resetAt, kMuseCodeNow.adding(86400));
    EXPECT_EQ(snapshot.nearestResetAt, kMuseCodeNow.adding(3600));
    EXPECT_EQ(snapshot.planName(), "Plus");
    EXPECT_FALSE(snapshot.openCodeGoUsage || snapshot.commandCodeUsage || snapshot.antigravityUsage ||
                 snapshot.deepSeekBalance || snapshot.miniMaxUsage || snapshot.qoderUsage);
}

// A session window alone does not stand in for the weekly one: its 30% shows up in its own rows,
// but usedPercent stays empty.
TEST_F(MuseCodeSnapshotBuilderTest, WithoutWeeklyWindowTheUsageIsUnavailable) {
    struct Case {
        const char* name;
        std::optional<MuseCodeUsage::Window> session;
        std::vector<std::string> ids;
        const char* sessionLabel;
    };
    const Case cases[] = {
        {"session only",
         MuseCodeUsage::Window{30, 7200, std::nullopt},
         {"session", "session-reset", "quota", "updated"},
         "2-hour limit"},
        {"nothing", std::nullopt, {"quota", "updated"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MuseCodeUsage usage;
        usage.session = c.session;
        // Without a fetch time the last row holds the waiting text instead of a date.
        const auto snapshot = snapshotForMuseCode(usage, std::nullopt, "en_US", "UTC", clock_);
        EXPECT_EQ(museCodeIds(snapshot), c.ids);
        EXPECT_EQ(snapshot.segmentLabel, "Weekly");
        EXPECT_EQ(snapshot.usedPercent, std::nullopt);
        EXPECT_EQ(snapshot.resetAt, std::nullopt);
        if (c.sessionLabel) {
            EXPECT_EQ(snapshot.rows[0].label, c.sessionLabel);
        }
        // Counted from the end, because two session rows may or may not come before the quota row.
        const auto& quota = snapshot.rows[snapshot.rows.size() - 2];
        EXPECT_EQ(quota, (UsageInfoRow{"quota", "Usage", "Unavailable", std::nullopt, std::nullopt}));
        EXPECT_EQ(snapshot.rows.back().value, "Waiting for first update");
    }
}

}  // namespace
}  // namespace tallimo
