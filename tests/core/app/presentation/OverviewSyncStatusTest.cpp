/*
 * Checks how a report and a demo flag are turned into one sync status, a symbol with a text. The
 * rules are tried in a fixed order and the first that holds decides. Some cases therefore set two
 * fields at once to show which one wins: being busy beats an error, and an error beats pending
 * changes.
 */
#include "core/app/presentation/OverviewSyncStatus.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(OverviewSyncStatusTest, FirstRuleThatHolds) {
    testing::TestEnvironment environment;
    using R = OverviewSyncStatus::Report;
    R on;
    on.syncRequested = true;
    // Each change is applied to a copy of the report with sync switched on, so no case can affect
    // the next.
    auto with = [&](auto change) {
        R report = on;
        change(report);
        return report;
    };
    struct Case {
        const char* name;
        R report;
        bool demo;
        OverviewSyncStatus expected;
    };
    const Case cases[] = {
        {"demo pauses whatever the state", with([](R& r) { r.isBusy = true; }), true, {"icloud.slash", "Paused"}},
        {"local only", R{}, false, {"icloud.slash", "Off"}},
        {"busy",
         with([](R& r) {
             r.isBusy = true;
             r.errorMessage = "x";
         }),
         false,
         {"arrow.triangle.2.circlepath.icloud", "Syncing\u2026"}},
        {"error",
         with([](R& r) {
             r.errorMessage = "x";
             r.pendingCount = 1;
         }),
         false,
         {"exclamationmark.icloud", "Sync incomplete"}},
        // Symbol and text order the retry and the missing credentials differently.
        {"retry and credentials",
         with([](R& r) {
             // The symbol looks at the credentials first and shows the key; the text looks at the
             // retry first, so it differs from the credentials case that follows.
             r.waitingForAutomaticRetry = true;
             r.waitingForCredentials = 1;
         }),
         false,
         {"key.icloud", "Waiting to sync"}},
        {"credentials",
         with([](R& r) { r.waitingForCredentials = 2; }),
         false,
         {"key.icloud", "Sign-in details not synced yet"}},
        {"pending", with([](R& r) { r.pendingCount = 3; }), false, {"icloud.and.arrow.up", "Waiting to sync"}},
        {"never synced", on, false, {"icloud", "Ready to sync"}},
        {"synced", with([](R& r) { r.lastSynced = Date{1}; }), false, {"checkmark.icloud", "Synced"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverviewSyncStatus::make(c.report, c.demo, "en_US"), c.expected);
    }
}

}  // namespace
}  // namespace tallimo
