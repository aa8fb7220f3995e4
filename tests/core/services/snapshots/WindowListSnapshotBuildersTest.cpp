/*
 * Checks how the usage of two services, each a list of quota windows, becomes a snapshot. Each
 * window yields a usage row and a reset row in list order. The summary fields are filled partly by
 * position, partly by kind: the first window gives the headline, the second the session percentage
 * and nearest reset, while the weekly percentage is looked up by kind. Command Code adds plan and
 * credit rows, and a quota row when it has no windows; the updated row closes the list. Clock,
 * locale and zone are fixed so that whole texts can be compared.
 */
#include "core/services/snapshots/WindowListSnapshotBuilders.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/core/services/snapshots/UsageInfoRowPrinter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// The dates below are computed from this one, and such objects are initialized from top to bottom,
// so it must stay above them.
const Date kWindowListNow = Date::fromUnix(1772704800);  // 2026-03-05 10:00 UTC
const Date kUpdated = kWindowListNow.adding(-30);
const Date kWeeklyReset = kWindowListNow.adding(86400 * 3);
const Date kSessionReset = kWindowListNow.adding(3600);
const Date kMonthlyReset = kWindowListNow.adding(86400 * 20);

std::vector<std::string> windowListIds(const ConnectionUsageSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& row : snapshot.rows) ids.push_back(row.id);
    return ids;
}

// Gives the first match, or null when no row has the id. The pointer leads into the snapshot,
// which must outlive it.
const UsageInfoRow* windowListRow(const ConnectionUsageSnapshot& snapshot, const std::string& id) {
    for (const auto& row : snapshot.rows)
        if (row.id == id) return &row;
    return nullptr;
}

class WindowListSnapshotBuildersTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so this locale is in force when a test starts. A
    // test of this fixture that switches it need not restore it for the next one.
    WindowListSnapshotBuildersTest() { setCurrentLocaleForTesting("en_US"); }

    ConnectionUsageSnapshot openCodeGo(std::vector<OpenCodeGoUsage::Window> windows) {
        return snapshotForOpenCodeGo(OpenCodeGoUsage{std::move(windows)}, kUpdated, "en_US", "UTC", clock_);
    }
    ConnectionUsageSnapshot commandCode(std::vector<CommandCodeUsage::Window> windows) {
        CommandCodeUsage usage;
        usage.windows = std::move(windows);
        return snapshotForCommandCode(usage, kUpdated, "en_US", "UTC", clock_);
    }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kWindowListNow};
};

// The list order, not the kind, decides the headline and the session fields of both services.
TEST_F(WindowListSnapshotBuildersTest, ListOrderDecidesHeadlineAndSecondWindow) {
    using OK = OpenCodeGoWindowKind;
    using CK = CommandCodeWindowKind;
    // The weekly value is the weekly window's percentage wherever it stands; the session value is
    // that of the second window, whatever its kind. With session 70 before weekly 20 both are
    // therefore 20; in the other order session is 70. The nearest reset is likewise the second
    // window's, even where the first resets sooner: one hour against three days still gives the
    // three days. A single window leaves session and nearest reset empty.
    struct Expect {
        const char* name;
        ConnectionUsageSnapshot snapshot;
        const char* segment;
        std::optional<double> used, weekly, session;
        std::optional<Date> resetAt, nearestResetAt;
        std::vector<std::string> ids;
    };
    const Expect cases[] = {
        {"OpenCode Go weekly first",
         openCodeGo({{OK::weekly, 20, kWeeklyReset}, {OK::session, 70, kSessionReset}}),
         "Weekly",
         20,
         20,
         70,
         kWeeklyReset,
         kSessionReset,
         {"weekly", "weekly-reset", "session", "session-reset", "updated"}},
        {"OpenCode Go session first",
         openCodeGo({{OK::session, 70, kSessionReset}, {OK::weekly, 20, kWeeklyReset}}),
         "5 hour",
         70,
         20,
         20,
         kSessionReset,
         kWeeklyReset,
         {"session", "session-reset", "weekly", "weekly-reset", "updated"}},
        {"OpenCode Go one window",
         openCodeGo({{OK::monthly, 5, kMonthlyReset}}),
         "Monthly",
         5,
         std::nullopt,
         std::nullopt,
         kMonthlyReset,
         std::nullopt,
         {"monthly", "monthly-reset", "updated"}},
        {"OpenCode Go empty",
         openCodeGo({}),
         "Usage",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"updated"}},
        {"Command Code session first",
         commandCode({{CK::session, 70, kSessionReset}, {CK::weekly, 20, kWeeklyReset}}),
         "5 hour",
         70,
         20,
         20,
         kSessionReset,
         kWeeklyReset,
         {"session", "session-reset", "weekly", "weekly-reset", "updated"}},
        {"Command Code weekly first",
         commandCode({{CK::weekly, 20, std::nullopt}, {CK::session, 70, kSessionReset}}),
         "Weekly",
         20,
         20,
         70,
         std::nullopt,
         kSessionReset,
         {"weekly", "weekly-reset", "session", "session-reset", "updated"}},
        {"Command Code one window",
         commandCode({{CK::session, 70, kSessionReset}}),
         "5 hour",
         70,
         std::nullopt,
         std::nullopt,
         kSessionReset,
         std::nullopt,
         {"session", "session-reset", "updated"}},
        {"Command Code empty",
         commandCode({}),
         "Usage",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"quota", "updated"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& s = c.snapshot;
        EXPECT_EQ(s.segmentLabel, c.segment);
        EXPECT_EQ(s.usedPercent, c.used);
        EXPECT_EQ(s.weeklyUsedPercent, c.weekly);
        EXPECT_EQ(s.sessionUsedPercent, c.session);
        EXPECT_EQ(s.resetAt, c.resetAt);
        EXPECT_EQ(s.nearestResetAt, c.nearestResetAt);
        EXPECT_EQ(windowListIds(s), c.ids);
        EXPECT_EQ(s.lastUpdated, kUpdated);
        EXPECT_EQ(s.rows.back(), UsageInfoRow::updatedRow(kUpdated, "en_US", "UTC"));
        EXPECT_FALSE(s.isLoading || s.errorMessage || s.shortWindowSeconds || s.primaryWindowSeconds);
    }
}

TEST_F(WindowListSnapshotBuildersTest, OpenCodeGoRowsAndRecord) {
    const OpenCodeGoUsage usage{
        {{OpenCodeGoWindowKind::session, 42.5, kSessionReset}, {OpenCodeGoWindowKind::monthly, 100.6, std::nullopt}}};
    const auto snapshot = snapshotForOpenCodeGo(usage, kUpdated, "en_US", "UTC", clock_);
    // Two windows give two rows each, plus the updated row; the missing monthly reset date still
    // gets its row. ASSERT ends the test before the indexing below could run past the end.
    ASSERT_EQ(snapshot.rows.size(), 5u);
    // Used and remaining are rounded separately, halves upwards: 42.5 used leaves 57.5, so the
    // pair reads 43% and 58% and adds up to 101.
    EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"session", "5 hour", "43%", "58%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[1],
              (UsageInfoRow{"session-reset", "5 hour \u00b7 Reset at", "Today 11:00", std::nullopt, std::nullopt}));
    // Use above the quota is shown as it is, 100.6 as 101%, while the remaining share stops at 0
    // instead of turning negative.
    EXPECT_EQ(snapshot.rows[2], (UsageInfoRow{"monthly", "Monthly", "101%", "0%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[3].value, "Unknown");
    // The monthly fields belong to Command Code; OpenCode Go leaves them empty.
    EXPECT_FALSE(snapshot.monthlyUsedPercent || snapshot.monthlyResetAt);
    EXPECT_EQ(snapshot.openCodeGoUsage, usage);
    EXPECT_FALSE(snapshot.commandCodeUsage || snapshot.rows.front().id == "plan");
}

TEST_F(WindowListSnapshotBuildersTest, CommandCodeFieldsAndRecord) {
    CommandCodeUsage usage;
    usage.windows = {{CommandCodeWindowKind::session, 10, kSessionReset},
                     {CommandCodeWindowKind::weekly, 20, kWeeklyReset},
                     {CommandCodeWindowKind::monthly, 30, kMonthlyReset}};
    usage.planName = "Pro";
    usage.purchasedCredits = 12.5;
    const auto snapshot = snapshotForCommandCode(usage, kUpdated, "en_US", "UTC", clock_);
    // Purchased credits come after the windows. There is no monthly-credits row because no monthly
    // total is set.
    EXPECT_EQ(windowListIds(snapshot),
              (std::vector<std::string>{"plan", "session", "session-reset", "weekly", "weekly-reset", "monthly",
                                        "monthly-reset", "purchased-credits", "updated"}));
    EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"plan", "Plan", "Pro", std::nullopt, std::nullopt}));
    EXPECT_EQ(*windowListRow(snapshot, "purchased-credits"),
              (UsageInfoRow{"purchased-credits", "Purchased credits", "$12.50", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.monthlyUsedPercent, 30);
    EXPECT_EQ(snapshot.monthlyResetAt, kMonthlyReset);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 20);
    // The second window is the weekly one, so its 20 lands here and not the session window's 10.
    EXPECT_EQ(snapshot.sessionUsedPercent, 20);
    EXPECT_EQ(snapshot.commandCodeUsage, usage);
    EXPECT_FALSE(snapshot.openCodeGoUsage);
}

TEST_F(WindowListSnapshotBuildersTest, CommandCodeCreditRows) {
    struct Case {
        const char* name;
        std::optional<double> total;
        double remaining;
        double purchased;
        std::optional<std::string> value;
        std::optional<std::string> remainingValue;
        bool purchasedRow;
    };
    // Used is total minus remaining, held between 0 and the total, and remaining is held likewise:
    // 50 minus -5 would be 55 but shows as $50.00, with $0.00 left. Without a total there is
    // nothing to measure against and so no row, even with 10 remaining. Purchased credits get
    // their row as soon as they exceed 0; one cent is enough.
    const Case cases[] = {
        {"top-up above the total counts as nothing used", 50, 60, 0, "$0.00 / $50.00", "$50.00 / $50.00", false},
        {"part used", 50, 10, 0, "$40.00 / $50.00", "$10.00 / $50.00", false},
        {"overdrawn is capped at the total", 50, -5, 0, "$50.00 / $50.00", "$0.00 / $50.00", false},
        {"no total, no credits row", std::nullopt, 10, 0, std::nullopt, std::nullopt, false},
        {"purchased credits above 0", std::nullopt, 0, 0.01, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandCodeUsage usage;
        // One window keeps the quota row away, which would otherwise stand between the credits row
        // and the updated row and break the position check below.
        usage.windows = {{CommandCodeWindowKind::monthly, 1, std::nullopt}};
        usage.monthlyCreditsTotal = c.total;
        usage.monthlyCreditsRemaining = c.remaining;
        usage.purchasedCredits = c.purchased;
        const auto snapshot = snapshotForCommandCode(usage, kUpdated, "en_US", "UTC", clock_);
        const auto* credits = windowListRow(snapshot, "monthly-credits");
        ASSERT_EQ(credits != nullptr, c.value.has_value());
        if (credits) {
            EXPECT_EQ(*credits, (UsageInfoRow{"monthly-credits", "Monthly credits", *c.value, c.remainingValue,
                                              "Monthly credits remaining"}));
            EXPECT_EQ(snapshot.rows[snapshot.rows.size() - 2].id, "monthly-credits");
        }
        EXPECT_EQ(windowListRow(snapshot, "purchased-credits") != nullptr, c.purchasedRow);
    }
}

// 1500 in total less 250 remaining gives 1,250.00 used, with a comma for thousands and a point for
// decimals although both the current and the given locale are German.
TEST_F(WindowListSnapshotBuildersTest, CommandCodeMoneyReadsLikeTheWordsBesideIt) {
    // On a German desktop the words are English (the table has none of them), so are the dollars.
    setCurrentLocaleForTesting("de_DE");
    CommandCodeUsage usage;
    usage.monthlyCreditsTotal = 1500;
    usage.monthlyCreditsRemaining = 250;
    const auto snapshot = snapshotForCommandCode(usage, kUpdated, "de_DE", "UTC", clock_);
    EXPECT_EQ(windowListRow(snapshot, "monthly-credits")->value, "$1,250.00 / $1,500.00");
    // Without windows the unavailable row comes after the credit rows.
    EXPECT_EQ(windowListIds(snapshot), (std::vector<std::string>{"monthly-credits", "quota", "updated"}));
}

// Windows of the same kind are neither merged nor dropped, so row ids need not be unique and a
// lookup by id finds the first. The weekly field takes the first window of its kind, 1, and the
// session field the second in the list, 2.
TEST_F(WindowListSnapshotBuildersTest, RepeatedKindsGiveRepeatedRows) {
    const auto snapshot =
        openCodeGo({{OpenCodeGoWindowKind::weekly, 1, std::nullopt}, {OpenCodeGoWindowKind::weekly, 2, std::nullopt}});
    EXPECT_EQ(windowListIds(snapshot),
              (std::vector<std::string>{"weekly", "weekly-reset", "weekly", "weekly-reset", "updated"}));
    EXPECT_EQ(snapshot.weeklyUsedPercent, 1);
    EXPECT_EQ(snapshot.sessionUsedPercent, 2);
}

}  // namespace
}  // namespace tallimo
