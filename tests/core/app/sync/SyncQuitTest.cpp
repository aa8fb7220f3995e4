// Quitting with a keyring that is slow to answer, or does not answer at all (as one waiting for its
// unlock prompt): the user's last rename still reaches the library and the sync document, and the
// next start syncs on under its own identity. The application runs in a fresh copy of this program,
// which ends the way the application does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Keychain.h"
#include "core/platform/Tasks.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::makeConnection;
using testing::ManualMainQueue;
using testing::SyncDevice;
using testing::TestEnvironment;

// Large enough that a store of the library keeps the writer busy, small enough that the two renames'
// stores land well within the quit's limit on a machine busy with other work: the quit's limit is
// the product's, and what this checks is the order of the quit, not the machine's speed.
constexpr int kConnections = 600;
constexpr int kRenamed = 345;
constexpr const char* kNewName = "Renamed just before quitting";
constexpr const char* kRootVariable = "TALLIMO_QUIT_TEST_ROOT";
constexpr const char* kKeyringVariable = "TALLIMO_QUIT_TEST_KEYRING";

// Answers every call after five seconds ("slow") or never ("silent"), unless opened; it knows no item.
class UnansweringKeychain final : public KeychainBackend {
public:
    explicit UnansweringKeychain(bool silent) : silent_(silent) {}
    std::optional<Bytes> copyMatching(const KeychainQuery&) override {
        wait();
        return std::nullopt;
    }
    KeychainStatus update(const KeychainQuery&, const Bytes&) override {
        wait();
        return KeychainStatus::itemNotFound;
    }
    KeychainStatus add(const KeychainQuery&, const Bytes&, bool) override {
        wait();
        return KeychainStatus::success;
    }
    KeychainStatus remove(const KeychainQuery&) override {
        wait();
        return KeychainStatus::itemNotFound;
    }

private:
    void wait() {
        std::unique_lock lock(mutex_);
        if (silent_) {
            opened_.wait(lock, [&] { return open_; });
        } else {
            opened_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
        }
    }
    const bool silent_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;  // nothing opens it: the process ends first
};

std::shared_ptr<CloudDatabase> folderDatabase(const std::string& path, const std::string& writer) {
    return std::make_shared<FolderCloudDatabase>(path, writer);
}

// The application, in the copy of this program: its catalog and sync over the shared suite written
// behind, the keyring of the case, one rename, then the quit of main().
TEST(SyncQuitChild, RenamesThenQuitsAsTheApplicationDoes) {
    const char* root = std::getenv(kRootVariable);
    const char* keyringCase = std::getenv(kKeyringVariable);
    if (!root || !keyringCase) GTEST_SKIP() << "started by SyncQuitTest";
    Container::overrideRootForTesting(root);
    PreferencesSuite::resetForTesting();
    const auto shared = PreferencesSuite::shared();
    ASSERT_TRUE(shared);
    shared->writeBehind(BackgroundWriter::shared());
    useKeychainBackend(std::make_shared<UnansweringKeychain>(std::string(keyringCase) == "silent"));

    ManualMainQueue queue;
    FakeClock clock;
    CloudConnectionSyncController::Options syncOptions;
    syncOptions.defaults = shared;
    syncOptions.reloadAllTimelines = [] {};
    auto controller = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(syncOptions));
    auto* sync = controller.get();
    ConnectionCatalog::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
        throw CancelledError();
    };
    options.cloudSync = std::move(controller);
    options.reloadTimelines = [](const std::string&) {};
    options.writer = &BackgroundWriter::shared();
    // Left to the end of the process, as the application's objects are when something is stuck.
    auto* catalog = new ConnectionCatalog(queue, std::move(options));
    // A failure ends the copy at once, as the quit below would: its threads may sit in the keyring.
    const auto check = [](bool held, const char* what) {
        if (held) return;
        ADD_FAILURE() << what;
        std::quick_exit(1);
    };
    check(catalog->connections().size() == static_cast<std::size_t>(kConnections), "the library loads");
    const auto& entries = sync->document().entries;
    check(std::all_of(catalog->libraryConnections().begin(), catalog->libraryConnections().end(),
                      [&](const AccountConnectionRecord& record) {
                          const auto entry = entries.find(recordName(record));
                          return entry != entries.end() &&
                                 record.name.data() == entry->second.value.connection.name.data();
                      }),
          "the catalog's records share their names with the sync document");

    // Started, and its first automatic sync done, the user renames one connection twice. The
    // writer is still busy with the first rename's copy of the document when the second comes,
    // so the second copy is held back for it.
    check(queue.drainUntil([&] { return sync->engine() && !sync->isBusy() && queue.pending() == 0; }, 120),
          "the first automatic sync ends");
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool gateOpen = false;
    BackgroundWriter::shared().post([&] {
        std::unique_lock lock(gateMutex);
        gateOpened.wait(lock, [&] { return gateOpen; });
    });
    const auto id = catalog->connections()[kRenamed].id;
    catalog->renameConnection(id, "Renamed first");
    queue.drain();
    catalog->renameConnection(id, kNewName);
    queue.drain();
    {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
    }
    gateOpened.notify_all();

    // What main() does once the event loop has returned.
    if (!finishWorkersAtQuit(std::chrono::milliseconds(3000))) std::quick_exit(0);
    delete catalog;
}

TEST(SyncQuitTest, ARenameJustBeforeQuittingLandsWhileTheKeyringIsSlowOrSilent) {
    for (const std::string keyringCase : {"slow", "silent"}) {
        SCOPED_TRACE(keyringCase);
        TestEnvironment env;
        ManualMainQueue queue;
        FakeClock clock;
        const fs::path share = env.root() / "share";
        fs::create_directories(share);
        const auto settle = [&](SyncDevice& device) {
            return queue.drainUntil(
                [&] {
                    BackgroundWriter::shared().drain();
                    return !device.sync->isBusy() && !device.sync->hasRunningJobs() && queue.pending() == 0;
                },
                120);
        };
        const auto run = [&](SyncDevice& device, bool enable) {
            bool done = false;
            if (enable) {
                device.sync->enable(true, [&] { done = true; });
            } else {
                device.sync->syncNow([&] { done = true; });
            }
            return queue.drainUntil([&] { return done; }, 120) && settle(device);
        };

        // This computer as it was: a synced library, half of it from another computer, settled.
        std::vector<AccountConnectionRecord> library;
        for (int i = 0; i < kConnections; ++i) {
            library.push_back(makeConnection("Connection " + std::to_string(i), i));
            library.back().accountIdentity = "user-" + std::to_string(i);
        }
        const auto half = library.begin() + kConnections / 2;
        {
            SyncDevice other(env.root() / "other.sqlite", queue, clock, folderDatabase, share.string());
            other.setLocalLibrary({library.begin(), half});
            ASSERT_TRUE(run(other, true));
        }
        std::string writer;
        Uuid renamed;
        {
            SyncDevice before(PreferencesSuite::shared(), queue, clock, folderDatabase, share.string(),
                              CloudConnectionSyncController::kMaxSyncedConnections, 0);
            before.setLocalLibrary({half, library.end()});
            // Started before: the one-time look for credentials of older versions is behind it.
            before.defaults->setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);
            ASSERT_TRUE(run(before, true));
            ASSERT_EQ(before.activeLibrary().size(), static_cast<std::size_t>(kConnections));
            ASSERT_EQ(before.sync->pendingCount(), 0);
            ASSERT_FALSE(before.sync->errorMessage()) << *before.sync->errorMessage();
            writer = before.sync->writerID();
            renamed = before.activeLibrary()[kRenamed].id;
        }
        BackgroundWriter::shared().drain();
        PreferencesSuite::resetForTesting();

        ASSERT_TRUE(testing::runThisProgram("SyncQuitChild.*", {},
                                            {std::string(kRootVariable) + "=" + env.root().string(),
                                             std::string(kKeyringVariable) + "=" + keyringCase}));

        // The next start, with a keyring that answers.
        PreferencesSuite::resetForTesting();
        TestEnvironment::clearLogLines();
        SyncDevice after(PreferencesSuite::shared(), queue, clock, folderDatabase, share.string(),
                         CloudConnectionSyncController::kMaxSyncedConnections, 0);
        const auto named = [&](const std::vector<AccountConnectionRecord>& records) {
            for (const auto& record : records) {
                if (record.id == renamed) return record.name.str();
            }
            return std::string("(missing)");
        };
        EXPECT_EQ(named(after.activeLibrary()), kNewName);
        EXPECT_EQ(named(after.sync->document().activeConnections()), kNewName);
        ASSERT_TRUE(settle(after));
        ASSERT_TRUE(run(after, false));
        EXPECT_FALSE(after.sync->errorMessage()) << *after.sync->errorMessage();
        EXPECT_EQ(after.sync->writerID(), writer);
        EXPECT_EQ(after.sync->pendingCount(), 0) << "the rename has gone out to the share";
        for (const auto& line : TestEnvironment::logLines())
            EXPECT_EQ(line.find("writer identifier"), std::string::npos) << line;
        EXPECT_EQ(named(after.activeLibrary()), kNewName);
    }
}

}  // namespace
}  // namespace tallimo
