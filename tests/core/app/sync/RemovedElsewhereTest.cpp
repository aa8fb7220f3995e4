// A connection removed on another computer: this computer's catalog syncs through the same
// database, and the credential it keeps for its copy goes once the library without it is stored
// here, not before (a refused store keeps it, owed with the library).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Error.h"
#include "core/platform/Tasks.h"
#include "core/services/providers/KeychainStore.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/core/app/sync/SyncSettled.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/InMemoryCloudDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
// Its own namespace: the programs compile in batches, and the sync tests name their helpers alike.
namespace removed_elsewhere {

using testing::FakeClock;
using testing::makeConnection;
using testing::ManualMainQueue;
using testing::SyncDevice;
using testing::TestEnvironment;

class RemovedElsewhere : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualMainQueue queue;
    FakeClock clock;
    std::shared_ptr<InMemoryCloudDatabase> db = std::make_shared<InMemoryCloudDatabase>();
    // The other computer: a sync of its own over its own file (on a disk of its own) and keyring.
    std::unique_ptr<SyncDevice> other = std::make_unique<SyncDevice>(
        env.root() / "other.sqlite", queue, clock,
        [database = db](const std::string&, const std::string&) -> std::shared_ptr<CloudDatabase> { return database; },
        "/sync");
    // This computer's disk: before its suite, which is opened through it.
    testing::FailingDisk disk;
    // This one: the application's catalog over the shared suite, written behind.
    std::shared_ptr<PreferencesSuite> suite;
    CloudConnectionSyncController* sync = nullptr;
    std::unique_ptr<ConnectionCatalog> catalog;

    void SetUp() override {
        auto database = db;
        const auto factory = [database](const std::string&, const std::string&) -> std::shared_ptr<CloudDatabase> {
            return database;
        };
        PreferencesSuite::resetForTesting();
        suite = PreferencesSuite::shared();
        ASSERT_TRUE(suite);
        suite->writeBehind(BackgroundWriter::shared());
        suite->setString(CloudConnectionSyncController::kSyncFolderKey, "/sync");
        CloudConnectionSyncController::Options syncOptions;
        syncOptions.defaults = suite;
        syncOptions.makeDatabase = factory;
        syncOptions.pollSeconds = 0;
        syncOptions.reloadAllTimelines = [] {};
        syncOptions.credentials.accountIdentity = [](const AccountConnectionRecord&) {
            return std::optional<std::string>();
        };
        syncOptions.credentials.hasUsableCredentials = [](const AccountConnectionRecord&) { return true; };
        auto owned = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(syncOptions));
        sync = owned.get();
        ConnectionCatalog::Options options;
        options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
            throw CancelledError();
        };
        options.cloudSync = std::move(owned);
        options.reloadTimelines = [](const std::string&) {};
        options.now = [] { return Date{800000000}; };
        options.clock = &clock;
        catalog = std::make_unique<ConnectionCatalog>(queue, std::move(options));
    }
    void TearDown() override {
        disk.heal();
        catalog.reset();
        other.reset();
        queue.drain();
        BackgroundWriter::shared().drain();
        suite.reset();
        PreferencesSuite::resetForTesting();
    }

    void settle() {
        const auto idle = [&] {
            BackgroundWriter::shared().drain();
            return !sync->isBusy() && !sync->hasRunningJobs() && !other->sync->isBusy() &&
                   !other->sync->hasRunningJobs() && queue.pending() == 0;
        };
        ASSERT_TRUE(queue.drainUntil(idle, 60));
    }
    void enable(CloudConnectionSyncController& controller) {
        bool done = false;
        controller.enable(true, [&] { done = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
        settle();
    }
    void syncNow(CloudConnectionSyncController& controller) {
        bool done = false;
        controller.syncNow([&] { done = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
        settle();
    }
    // This computer's copies of the shared connections, with a credential of its own for each.
    std::vector<AccountConnectionRecord> copiesWithCredentials() {
        const auto copies = catalog->connections();
        for (const auto& copy : copies) {
            EXPECT_TRUE(copy.cloudAccount);
            writeKeychainItem("secret of " + copy.name.str(), kKeychainService, copy.oauthCredentialKey(),
                              kKeychainAccessGroup);
        }
        return copies;
    }
    bool hasCredential(const AccountConnectionRecord& record) {
        return readKeychainItem(kKeychainService, record.oauthCredentialKey(), kKeychainAccessGroup).has_value();
    }
    void removeOnTheOtherComputerAndFetch(bool diskRefuses);
};

// Computer 2 holds copies of two connections, each with a credential of its own; computer 1 removes
// one. At computer 2's next fetch the copy leaves its library, and its credential goes once that
// library is stored: at once with room, only after the retry stored it when the disk refused it.
void RemovedElsewhere::removeOnTheOtherComputerAndFetch(bool diskRefuses) {
    const auto removed = makeConnection("Removed", 10);
    const auto kept = makeConnection("Kept", 20);
    other->setLocalLibrary({removed, kept});
    enable(*other->sync);
    enable(*sync);
    const auto copies = copiesWithCredentials();
    ASSERT_EQ(copies.size(), 2u);
    const auto& removedHere = copies[0].name.str() == "Removed" ? copies[0] : copies[1];
    const auto& keptHere = copies[0].name.str() == "Removed" ? copies[1] : copies[0];

    auto remaining = other->activeLibrary();
    std::erase_if(remaining, [&](const AccountConnectionRecord& r) { return r.id == removed.id; });
    ASSERT_EQ(remaining.size(), 1u);
    // Refusing before the removal travels: this computer may hear of it as soon as it is sent.
    const int sleepers = clock.sleeperCount();
    if (diskRefuses) disk.failWrites(SQLITE_FULL, ENOSPC);
    other->userSaves(remaining);
    syncNow(*other->sync);
    syncNow(*sync);
    EXPECT_FALSE(catalog->connection(removedHere.id)) << "the removal did not arrive";
    if (diskRefuses) {
        EXPECT_TRUE(suite->owed());
        EXPECT_TRUE(hasCredential(removedHere)) << "gone before the library without it was stored";
        // Room again: the retry stores the library, then the credential goes.
        disk.heal();
        ASSERT_TRUE(clock.waitForSleepers(sleepers + 1));
        clock.advance(60);
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return !suite->owed() && !hasCredential(removedHere);
            },
            60));
    }
    settle();
    EXPECT_FALSE(hasCredential(removedHere)) << "the removed connection's credential stayed here";
    EXPECT_TRUE(hasCredential(keptHere));
}

TEST_F(RemovedElsewhere, ItsCredentialGoesOnceTheLibraryWithoutItIsStored) { removeOnTheOtherComputerAndFetch(false); }

TEST_F(RemovedElsewhere, BehindARefusedLibraryItsCredentialStaysUntilTheLibraryLands) {
    removeOnTheOtherComputerAndFetch(true);
}

}  // namespace removed_elsewhere
}  // namespace tallimo
