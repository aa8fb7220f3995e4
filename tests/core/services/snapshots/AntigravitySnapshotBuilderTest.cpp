/*
 * Checks how snapshotForAntigravity turns a list of usage windows into display rows and headline
 * fields. The fixture pins the locale to en_US and supplies a fake clock holding kNow; each test
 * then fills an AntigravityUsage, runs the builder and compares ids, texts and numbers. Comparing
 * the whole id list tests row order along with presence. The last test switches the locale itself,
 * and the next fixture's constructor sets it back.
 */
#include "core/services/snapshots/AntigravitySnapshotBuilder.h"

#include <gtest/gtest.h>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "tests/core/services/snapshots/UsageInfoRowPrinter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Kind = AntigravityWindowKind;
// The time of day matters, not just the instant: kNow.adding(7200) is 12:00 on the same UTC day,
// which is why its reset reads "Today 12:00".
const Date kNow = Date::fromUnix(1772704800);  // 2026-03-05 10:00 UTC

std::vector<std::string> idsOf(const ConnectionUsageSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& row : snapshot.rows) ids.push_back(row.id);
    return ids;
}

class AntigravitySnapshotBuilderTest : public ::testing::Test {
protected:
    AntigravitySnapshotBuilderTest() { setCurrentLocaleForTesting("en_US"); }
    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kNow};
};

TEST_F(AntigravitySnapshotBuilderTest, RowsFollowTheListWithGroupLabels) {
    AntigravityUsage usage;
    usage.planName = "Pro";
    // The list is deliberately not sorted by group or by window length, so the expected ids hold
    // only if the builder keeps the order it was given.
    usage.windows = {{Kind::otherWeekly, 80, kNow.adding(7200)},
                     {Kind::geminiSession, 20, std::nullopt},
                     {Kind::geminiWeekly, 35, kNow.adding(86400)}};
    const auto snapshot = snapshotForAntigravity(usage, kNow, "en_US", "UTC", clock_);

    EXPECT_EQ(idsOf(snapshot),
              (std::vector<std::string>{"plan", "3p-weekly", "3p-weekly-reset", "gemini-5h", "gemini-5h-reset",
                                        "gemini-weekly", "gemini-weekly-reset", "updated"}));
    EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"3p-weekly", "Claude \u00b7 Weekly", "80%", "20%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[2], (UsageInfoRow{"3p-weekly-reset", "Claude \u00b7 Weekly \u00b7 Reset at", "Today 12:00",
                                              std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[3].label, "Gemini \u00b7 5 hour");
    // The Gemini session has no reset time, yet its reset row stays and says so instead of being
    // dropped.
    EXPECT_EQ(snapshot.rows[4].value, "Unknown");

    EXPECT_EQ(snapshot.segmentLabel, "Claude \u00b7 Weekly");
    EXPECT_EQ(snapshot.usedPercent, 80);
    EXPECT_EQ(snapshot.resetAt, kNow.adding(7200));
    EXPECT_EQ(snapshot.sessionUsedPercent, 20);
    // Stays empty although both weekly windows carry a reset: a weekly reset does not stand in for
    // the missing session reset here.
    EXPECT_EQ(snapshot.nearestResetAt, std::nullopt);
    // Only the Gemini weekly window feeds the weekly field.
    EXPECT_EQ(snapshot.weeklyUsedPercent, 35);
    EXPECT_EQ(snapshot.antigravityUsage, usage);
}

TEST_F(AntigravitySnapshotBuilderTest, ShortLists) {
    struct Case {
        const char* name;
        AntigravityUsage usage;
        std::vector<std::string> ids;
        const char* segment;
        std::optional<double> weekly;
    };
    // Initialisers follow the member order of AntigravityUsage, windows before plan name, so {{},
    // "Free"} means no windows on a named plan. A list without windows gets a "quota" row in their
    // place.
    const Case cases[] = {
        {"empty with plan", {{}, "Free"}, {"plan", "quota", "updated"}, "Usage", std::nullopt},
        {"empty", {}, {"quota", "updated"}, "Usage", std::nullopt},
        {"one other-models session",
         {{{Kind::otherSession, 5, std::nullopt}}, std::nullopt},
         {"3p-5h", "3p-5h-reset", "updated"},
         "Claude \u00b7 5 hour",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshotForAntigravity(c.usage, kNow, "en_US", "UTC", clock_);
        EXPECT_EQ(idsOf(snapshot), c.ids);
        EXPECT_EQ(snapshot.segmentLabel, c.segment);
        EXPECT_EQ(snapshot.weeklyUsedPercent, c.weekly);
        // Both are optionals, so this tests presence and even a stored 0 would fail. In the last
        // case the 5% session belongs to the other group and must not fill the session field.
        EXPECT_FALSE(snapshot.sessionUsedPercent || snapshot.nearestResetAt);
    }
}

TEST_F(AntigravitySnapshotBuilderTest, GroupNamesAreTheSameInEveryLanguage) {
    for (const char* locale : {"en_US", "de_DE", "en_US_POSIX"}) {
        setCurrentLocaleForTesting(locale);
        AntigravityUsage usage;
        // Without a plan name there is no plan row, and each window yields a percent row followed
        // by a reset row, so the two window labels sit at rows 0 and 2.
        usage.windows = {{Kind::otherWeekly, 1, std::nullopt}, {Kind::geminiWeekly, 1, std::nullopt}};
        const auto snapshot = snapshotForAntigravity(usage, kNow, locale, "Europe/Berlin", clock_);
        EXPECT_EQ(snapshot.rows[0].label, "Claude \u00b7 " + localized("Weekly", locale)) << locale;
        EXPECT_EQ(snapshot.rows[2].label, "Gemini \u00b7 " + localized("Weekly", locale)) << locale;
    }
}

}  // namespace
}  // namespace tallimo
