// A disk without room, under the sync folder or under this computer's own data: the user is told
// which, with the sync's failure, whether the sync was started by the user or ran by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Tasks.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "core/services/providers/KeychainStore.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/core/app/sync/SyncSettled.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FailingDisk;
using testing::FakeClock;
using testing::makeConnection;
using testing::ManualMainQueue;
using testing::SyncDevice;
using testing::TestEnvironment;

constexpr const char* kShareFull = "The disk of the sync folder is full. Free up space, then try Sync Now.";
constexpr const char* kDataDiskFull =
    "Tallimo could not save your latest change because the disk is full. It is kept and saved as soon as there is "
    "space while Tallimo is running.";

class FullDisk : public ::testing::Test {
protected:
    TestEnvironment env;
    // Before the device, whose preferences are opened through it, and gone after it.
    FailingDisk dataDisk;
    ManualMainQueue queue;
    FakeClock clock;
    fs::path folder = env.root() / "sync";
    // The system error every record file write of the sync folder meets (0: none).
    std::shared_ptr<std::atomic<int>> shareError = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<SyncDevice> device;

    void SetUp() override {
        fs::create_directories(folder);
        device = std::make_unique<SyncDevice>(
            env.root() / "device.sqlite", queue, clock,
            [error = shareError](const std::string& path, const std::string& writer) -> std::shared_ptr<CloudDatabase> {
                return std::make_shared<FolderCloudDatabase>(
                    path, writer, [error](int fd, const void* bytes, std::size_t size) -> ssize_t {
                        if (const int code = error->load()) {
                            errno = code;
                            return -1;
                        }
                        return ::write(fd, bytes, size);
                    });
            },
            folder.string());
    }
    void TearDown() override {
        dataDisk.heal();
        device.reset();
        queue.drain();
    }

    void settle() {
        // The limits only end a hang: a sanitized build on a busy machine takes minutes.
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return !device->sync->isBusy() && !device->sync->hasRunningJobs() && queue.pending() == 0;
            },
            240));
    }
    void syncNow() {
        auto done = std::make_shared<bool>(false);
        device->sync->syncNow([done] { *done = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return *done; }, 240));
        settle();
    }
    void enable() {
        auto done = std::make_shared<bool>(false);
        device->sync->enable(true, [done] { *done = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return *done; }, 240));
        settle();
    }
    void rename(const std::string& name) {
        auto list = device->activeLibrary();
        ASSERT_EQ(list.size(), 1u);
        list[0].name = name;
        device->userSaves(list);
    }
};

// A full share is no passing outage: waiting does not mend it, so the automatic sync shows it as
// Sync Now does, with the text for a full disk, and once there is room the change is sent.
TEST_F(FullDisk, AFullShareSaysSoForSyncNowAndForTheAutomaticSync) {
    device->setLocalLibrary({makeConnection("Old name", 1)});
    enable();
    ASSERT_EQ(device->sync->errorMessage(), std::nullopt);
    const auto record = folder / CloudConnectionSyncController::kZoneName / device->sync->writerID() /
                        (device->activeLibrary()[0].id.uuidString() + ".json");
    ASSERT_TRUE(fs::exists(record));

    for (const int error : {ENOSPC, EDQUOT}) {
        for (const bool byUser : {false, true}) {
            SCOPED_TRACE(std::string(error == ENOSPC ? "disk full" : "quota spent") +
                         (byUser ? ", Sync Now" : ", automatic"));
            *shareError = error;
            rename(std::string("Renamed ") + (byUser ? "by hand" : "automatically"));
            settle();
            if (byUser) syncNow();
            EXPECT_EQ(device->sync->errorMessage(), std::optional<std::string>(kShareFull));
            EXPECT_EQ(device->sync->statusTitle(), "Sync incomplete");
            EXPECT_EQ(device->sync->pendingCount(), 1);

            *shareError = 0;
            syncNow();
            EXPECT_EQ(device->sync->errorMessage(), std::nullopt);
            EXPECT_EQ(device->sync->pendingCount(), 0);
        }
    }
}

// The disk of this computer's data is full when the user renames: the change is not stored, and
// the window says so instead of "synced"; once there is room the next change lands, read back
// from the file by a fresh connection.
TEST_F(FullDisk, AChangeThatCannotBeStoredHereIsShownNotCalledSynced) {
    device->setLocalLibrary({makeConnection("Old name", 1)});
    enable();
    ASSERT_EQ(device->sync->errorMessage(), std::nullopt);

    dataDisk.failWrites(SQLITE_FULL, ENOSPC);
    rename("New name");
    settle();
    EXPECT_EQ(device->sync->errorMessage(), std::optional<std::string>(kDataDiskFull));
    EXPECT_EQ(device->sync->statusTitle(), "Changes not saved yet");

    dataDisk.heal();
    rename("Newer name");
    syncNow();
    EXPECT_EQ(device->sync->errorMessage(), std::nullopt);
    const auto active = device->defaults->string(kActiveCloudAccountKey);
    ASSERT_TRUE(active);
    const auto fresh = PreferencesSuite::open((env.root() / "device.sqlite").string());
    ASSERT_TRUE(fresh);
    const auto bytes = fresh->data("icloud." + *active + ".connections");
    ASSERT_TRUE(bytes);
    const auto library = AccountConnectionRecord::decodeLibrary(*bytes);
    ASSERT_TRUE(library && library->size() == 1u);
    EXPECT_EQ((*library)[0].name, "Newer name");
}

// A rename this computer's disk has no room for (its database capped, as a disk nearly full) is
// kept, said in the sync's status (sync off too, where the catalog stores the library itself) and
// stored by itself once there is room again: without another edit it is on disk, read back by a
// fresh connection, and the status no longer says so.
// A catalog syncing through a folder over `suite`: credentials always usable, fetches never answer.
struct SyncedCatalog {
    std::unique_ptr<ConnectionCatalog> catalog;
    CloudConnectionSyncController* sync = nullptr;
};

SyncedCatalog catalogWithSync(ManualMainQueue& queue, FakeClock& clock,
                              const std::shared_ptr<PreferencesSuite>& suite) {
    CloudConnectionSyncController::Options syncOptions;
    syncOptions.defaults = suite;
    syncOptions.pollSeconds = 0;
    syncOptions.reloadAllTimelines = [] {};
    syncOptions.credentials.accountIdentity = [](const AccountConnectionRecord&) {
        return std::optional<std::string>();
    };
    syncOptions.credentials.hasUsableCredentials = [](const AccountConnectionRecord&) { return true; };
    syncOptions.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string& account) {
        auto copy = r;
        copy.cloudAccount = account;
        copy.usesLegacyCredentials = false;
        return copy;
    };
    auto owned = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(syncOptions));
    SyncedCatalog made;
    made.sync = owned.get();
    ConnectionCatalog::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
        throw CancelledError();
    };
    options.cloudSync = std::move(owned);
    options.reloadTimelines = [](const std::string&) {};
    options.now = [] { return Date{800000000}; };
    options.clock = &clock;
    made.catalog = std::make_unique<ConnectionCatalog>(queue, std::move(options));
    return made;
}

// The shared suite of `env`, opened anew, with the sync folder "sync" under its root chosen and one
// connection, "Old name", in the local library.
std::shared_ptr<PreferencesSuite> suiteWithOneConnection(const TestEnvironment& env) {
    PreferencesSuite::resetForTesting();
    const auto suite = PreferencesSuite::shared();
    if (!suite) return nullptr;
    // Written behind, as the application's suites are.
    suite->writeBehind(BackgroundWriter::shared());
    const fs::path folder = env.root() / "sync";
    fs::create_directories(folder);
    suite->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
    suite->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({makeConnection("Old name", 1)}));
    // What an earlier run left is on disk before the case makes the disk refuse anything.
    suite->flush();
    return suite;
}

TEST(UnsavedChange, ARenameTheDiskRefusedLandsOnceThereIsRoomWithoutAnotherEdit) {
    const struct {
        const char* name;
        bool syncOn;
        const char* statusWhileUnsaved;
    } cases[] = {
        {"sync off", false, "Changes not saved yet"},
        {"sync on", true, "Changes not saved yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        // Room for the small library and its sync state, not for a name of 600 KB.
        testing::PageCap cap(96);
        const auto suite = suiteWithOneConnection(env);
        ASSERT_TRUE(suite);
        ManualMainQueue queue;
        FakeClock clock;

        auto made = catalogWithSync(queue, clock, suite);
        auto& catalog = made.catalog;
        auto& sync = *made.sync;
        const auto settle = [&] {
            ASSERT_TRUE(queue.drainUntil(
                [&] {
                    BackgroundWriter::shared().drain();
                    return !sync.isBusy() && !sync.hasRunningJobs() && queue.pending() == 0;
                },
                240));
        };
        if (c.syncOn) {
            bool enabled = false;
            sync.enable(true, [&] { enabled = true; });
            ASSERT_TRUE(queue.drainUntil([&] { return enabled; }, 240));
            settle();
            ASSERT_TRUE(sync.enabled());
        }
        settle();
        ASSERT_EQ(catalog->connections().size(), 1u);
        const Uuid id = catalog->connections()[0].id;

        const int sleepers = clock.sleeperCount();
        const std::string longName(600 * 1024, 'n');
        catalog->renameConnection(id, longName);
        settle();
        EXPECT_EQ(sync.errorMessage(), std::optional<std::string>(kDataDiskFull));
        EXPECT_EQ(sync.statusTitle(), c.statusWhileUnsaved);
        EXPECT_TRUE(catalog->connections()[0].name == longName) << "the window keeps showing the rename";

        // Room again; no other edit: the retry, waiting on the clock, stores it.
        cap.lift();
        ASSERT_TRUE(clock.waitForSleepers(sleepers + 1));
        clock.advance(60);
        // Its outcome comes back through the queue once the woken wait has posted it.
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return !sync.errorMessage();
            },
            240));
        settle();
        const std::string key = c.syncOn ? "icloud." + *sync.account() + ".connections" : std::string(kLocalLibraryKey);
        const auto fresh =
            PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
        ASSERT_TRUE(fresh);
        const auto bytes = fresh->data(key);
        const auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
        ASSERT_TRUE(library && library->size() == 1u);
        EXPECT_TRUE((*library)[0].name == longName);
        EXPECT_EQ(sync.errorMessage(), std::nullopt);
        EXPECT_NE(sync.statusTitle(), c.statusWhileUnsaved);

        catalog.reset();
        queue.drain();
        BackgroundWriter::shared().drain();
        PreferencesSuite::resetForTesting();
    }
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

// One computer whose catalog syncs through folder A (folder B beside it, for a switch), over the
// application's shared suite in a scratch environment whose database holds at most `pages` pages.
// Sync is on for A once start() has run; the library holds one connection, "Old name".
class SyncingCatalog {
public:
    explicit SyncingCatalog(int pages) : cap(pages) {}
    ~SyncingCatalog() {
        close();
        PreferencesSuite::resetForTesting();
    }
    SyncingCatalog(const SyncingCatalog&) = delete;
    SyncingCatalog& operator=(const SyncingCatalog&) = delete;

    void start() {
        PreferencesSuite::resetForTesting();
        suite = PreferencesSuite::shared();
        ASSERT_TRUE(suite);
        // Written behind, as the application's suites are.
        suite->writeBehind(BackgroundWriter::shared());
        fs::create_directories(folderA);
        fs::create_directories(folderB);
        suite->setString(CloudConnectionSyncController::kSyncFolderKey, folderA.string());
        suite->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({makeConnection("Old name", 1)}));
        auto made = catalogWithSync(queue, clock, suite);
        catalog = std::move(made.catalog);
        sync = made.sync;
        enable();
        ASSERT_TRUE(sync->enabled());
        ASSERT_TRUE(sync->account());
        ASSERT_EQ(catalog->connections().size(), 1u);
    }
    void settle() { ASSERT_TRUE(testing::drainUntilSyncSettled(queue, *sync, 240)); }
    void enable() {
        bool enabled = false;
        sync->enable(true, [&] { enabled = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return enabled; }, 240));
        settle();
    }
    /// The app's objects go, and what they queued lands.
    void close() {
        catalog.reset();
        queue.drain();
        BackgroundWriter::shared().drain();
    }
    /// The suite's file as it is on disk, through a connection of its own.
    static std::shared_ptr<PreferencesSuite> disk() {
        return PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
    }

    TestEnvironment env;
    testing::PageCap cap;
    std::shared_ptr<PreferencesSuite> suite;
    ManualMainQueue queue;
    FakeClock clock;
    const fs::path folderA = env.root() / "syncA";
    const fs::path folderB = env.root() / "syncB";
    std::unique_ptr<ConnectionCatalog> catalog;
    CloudConnectionSyncController* sync = nullptr;
};

// A rename the disk refused, then the folder changed away and back or sync switched off and on (what
// a user does on "Sync incomplete"), then room again: the retry stores the rename in the library and
// its row of the folder it belongs to, and the window shows what is stored. With room all along the
// same steps keep it too.
TEST(UnsavedChange, ARefusedRenameSurvivesAFolderSwitchOrASyncToggleAndLandsOnTheRetry) {
    enum class Step { none, folderAwayAndBack, syncOffAndOn };
    const struct {
        const char* name;
        Step step;
        bool diskFull;
    } cases[] = {
        {"neither, disk full", Step::none, true},
        {"neither, disk free", Step::none, false},
        {"folder A to B to A, disk full", Step::folderAwayAndBack, true},
        {"folder A to B to A, disk free", Step::folderAwayAndBack, false},
        {"sync off and on, disk full", Step::syncOffAndOn, true},
        {"sync off and on, disk free", Step::syncOffAndOn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the small values a switch stores, not for a name of 40 KB (kept in the library and
        // in its row).
        SyncingCatalog scene(c.diskFull ? 16 : 1073741823);
        ASSERT_NO_FATAL_FAILURE(scene.start());
        auto& catalog = scene.catalog;
        auto& sync = *scene.sync;
        const auto accountA = sync.account();
        const Uuid id = catalog->connections()[0].id;

        const std::string longName(40 * 1024, 'n');
        catalog->renameConnection(id, longName);
        scene.settle();
        if (c.diskFull) {
            EXPECT_EQ(sync.errorMessage(), std::optional<std::string>(kDataDiskFull));
        }
        switch (c.step) {
            case Step::none:
                break;
            case Step::folderAwayAndBack:
                sync.chooseSyncFolder(scene.folderB.string());
                scene.settle();
                ASSERT_NE(sync.account(), accountA);
                sync.chooseSyncFolder(scene.folderA.string());
                scene.settle();
                break;
            case Step::syncOffAndOn:
                sync.disable();
                scene.settle();
                scene.enable();
                break;
        }
        ASSERT_EQ(sync.account(), accountA);

        // Room again; the retry, waiting on the clock, stores what is owed: the disk holds the rename
        // (read through a connection of its own) and nothing is shown as failed.
        scene.cap.lift();
        const auto storedName = [&]() -> std::optional<std::string> {
            const auto disk = SyncingCatalog::disk();
            const auto bytes = disk ? disk->data("icloud." + accountA.value_or("") + ".connections") : std::nullopt;
            const auto stored = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
            if (!stored || stored->size() != 1u) return std::nullopt;
            return (*stored)[0].name;
        };
        ASSERT_TRUE(scene.queue.drainUntil(
            [&] {
                scene.clock.advance(60);
                BackgroundWriter::shared().drain();
                return sync.enabled() && !sync.errorMessage() && !catalog->libraryStoreFailure() &&
                       storedName() == longName;
            },
            30))
            << sync.errorMessage().value_or("") << " / " << catalog->libraryStoreFailure().value_or("") << " / "
            << sync.enabled();
        scene.settle();

        const auto fresh = SyncingCatalog::disk();
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->string(kActiveCloudAccountKey), accountA);
        const auto bytes = fresh->data("icloud." + *accountA + ".connections");
        const auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
        ASSERT_TRUE(library && library->size() == 1u);
        EXPECT_TRUE((*library)[0].name == longName) << "the stored library";
        const auto document = SyncedLibraryStore::storedDocument(*fresh, accountA);
        const auto rows = document.activeConnections();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].name == longName) << "the stored row";
        ASSERT_EQ(catalog->connections().size(), 1u)
            << "the window shows what is stored, beside " << sync.statusTitle();
        EXPECT_EQ(catalog->connections()[0], (*library)[0]);
    }
}

// A rename the disk refused in folder A, then A left (another folder chosen, or sync switched off)
// and not loaded again, then room, then a quit: the rename reaches A's library and its row without
// A coming back, within the quit's own wait for the writes, before the app's objects go. Stored by
// the retry or, room only after the last try (a quit within its 30 s), queued by the quit itself.
TEST(UnsavedChange, WhatAFolderLeftBehindOwesLandsAcrossAQuitWithoutLoadingItAgain) {
    enum class Leave { folderSwitch, syncOff };
    enum class Room { beforeLeaving, afterLeavingThenRetry, afterLeavingThenQuit };
    const struct {
        const char* name;
        Leave leave;
        Room room;
    } cases[] = {
        {"folder switched, room before", Leave::folderSwitch, Room::beforeLeaving},
        {"folder switched, room after, retried", Leave::folderSwitch, Room::afterLeavingThenRetry},
        {"folder switched, room after, quit first", Leave::folderSwitch, Room::afterLeavingThenQuit},
        {"sync off, room after, retried", Leave::syncOff, Room::afterLeavingThenRetry},
        {"sync off, room after, quit first", Leave::syncOff, Room::afterLeavingThenQuit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncingCatalog scene(16);
        ASSERT_NO_FATAL_FAILURE(scene.start());
        auto& catalog = scene.catalog;
        auto& sync = *scene.sync;
        const auto accountA = sync.account();

        const std::string longName(40 * 1024, 'n');
        catalog->renameConnection(catalog->connections()[0].id, longName);
        scene.settle();
        ASSERT_EQ(sync.errorMessage(), std::optional<std::string>(kDataDiskFull));

        if (c.room == Room::beforeLeaving) scene.cap.lift();
        if (c.leave == Leave::folderSwitch) {
            sync.chooseSyncFolder(scene.folderB.string());
            scene.settle();
            ASSERT_NE(sync.account(), accountA);
        } else {
            sync.disable();
            scene.settle();
        }
        const auto shownAccount = sync.account();
        if (c.room != Room::beforeLeaving) scene.cap.lift();
        // What A holds on disk, read through a connection of its own: its library's and its row's name.
        const auto storedNames = [&]() -> std::pair<std::string, std::string> {
            const auto disk = SyncingCatalog::disk();
            if (!disk) return {};
            const auto bytes = disk->data("icloud." + *accountA + ".connections");
            const auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
            const auto rows = SyncedLibraryStore::storedDocument(*disk, accountA).activeConnections();
            return {library && library->size() == 1u ? (*library)[0].name.str() : std::string("(none)"),
                    rows.size() == 1u ? rows[0].name.str() : std::string("(none)")};
        };
        const std::pair<std::string, std::string> renamed{longName, longName};

        if (c.room == Room::afterLeavingThenRetry) {
            // The retry, waiting on the clock.
            ASSERT_TRUE(scene.queue.drainUntil(
                [&] {
                    scene.clock.advance(60);
                    BackgroundWriter::shared().drain();
                    return storedNames() == renamed;
                },
                30));
            scene.settle();
            EXPECT_EQ(sync.errorMessage(), std::nullopt) << "nothing is shown as unsaved once it landed";
        }

        // The quit: queued writes land, then the app's objects go.
        ASSERT_TRUE(finishWorkersAtQuit(std::chrono::seconds(60)));
        EXPECT_EQ(sync.account(), shownAccount) << "A was not loaded again";
        EXPECT_TRUE(storedNames() == renamed) << "stored before the app's objects go";
        scene.close();
        EXPECT_TRUE(storedNames() == renamed)
            << "library " << storedNames().first.size() << " bytes, row " << storedNames().second.size() << " bytes";
    }
}

// A rename the disk refused, then room and a shorter rename that lands, both on the writer before
// the main thread hears of either, while a Sync Now is under way: the main queue is the gate, and
// holds both outcomes back until the test lets them through, the refusal first. The landing takes
// the refusal back: the sync ends without a failure to show, and the shorter name is on disk.
TEST(UnsavedChange, AStoreThatLandsTakesBackTheFailureOfAnEarlierOneHeardOfDuringASync) {
    SyncingCatalog scene(16);
    ASSERT_NO_FATAL_FAILURE(scene.start());
    auto& catalog = scene.catalog;
    auto& sync = *scene.sync;
    const auto account = sync.account();
    const Uuid id = catalog->connections()[0].id;

    bool synced = false;
    sync.syncNow([&] { synced = true; });
    ASSERT_TRUE(sync.isBusy());
    catalog->renameConnection(id, std::string(40 * 1024, 'n'));
    BackgroundWriter::shared().drain();
    scene.cap.lift();
    catalog->renameConnection(id, "Short name");
    BackgroundWriter::shared().drain();
    ASSERT_FALSE(synced) << "nothing was heard of on the main thread yet";

    ASSERT_TRUE(scene.queue.drainUntil([&] { return synced; }, 240));
    scene.settle();
    EXPECT_EQ(sync.errorMessage(), std::nullopt);
    EXPECT_NE(sync.statusTitle(), "Sync incomplete");
    const auto disk = SyncingCatalog::disk();
    ASSERT_TRUE(disk);
    const auto bytes = disk->data("icloud." + *account + ".connections");
    const auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
    ASSERT_TRUE(library && library->size() == 1u);
    EXPECT_EQ((*library)[0].name, "Short name");
    const auto rows = SyncedLibraryStore::storedDocument(*disk, account).activeConnections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Short name");
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

// The sync folder as a folder of files, with a hook when its account is asked for and when it is
// fetched from: the moments a test fills the disk at.
class HookedFolder final : public CloudDatabase {
public:
    HookedFolder(const std::string& folder, const std::string& writer, std::function<void()> onAccount,
                 std::function<void()> onFetch)
        : inner_(folder, writer), onAccount_(std::move(onAccount)), onFetch_(std::move(onFetch)) {}
    CloudAccount account(std::stop_token stop) override {
        auto answer = inner_.account(stop);
        if (onAccount_) onAccount_();
        return answer;
    }
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override {
        if (onFetch_) onFetch_();
        return inner_.fetchChanges(zone, token, stop);
    }
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override {
        return inner_.send(zone, request, stop);
    }
    std::uint64_t addChangeObserver(ChangeObserver observer) override {
        return inner_.addChangeObserver(std::move(observer));
    }
    void removeChangeObserver(std::uint64_t id) override { inner_.removeChangeObserver(id); }

private:
    FolderCloudDatabase inner_;
    std::function<void()> onAccount_;
    std::function<void()> onFetch_;
};

// Whether any file under `folder` holds `text`.
bool folderHolds(const fs::path& folder, const std::string& text) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

// A sync folder chosen while this computer's disk is full, the disk filling before the choice, once
// the chosen folder's account has answered, or once its engine has started, and the chosen folder
// empty or holding another computer's connections: the choice is one value. The account, the engine
// and the document all belong to the chosen folder, which gets nothing of the folder left (neither in
// its document nor in its files); this computer keeps its identity and hears of no twin; the choice
// stays shown; and once there is room the choice and the folder left's rename are on disk, each in
// its own folder's library and rows.
TEST(FolderChoice, OnAFullDiskIsOneValueAndMixesNothingOfTheFolderLeft) {
    enum class FullFrom { beforeTheChoice, afterTheAccountAnswers, afterTheEngineStarts };
    const struct {
        const char* name;
        FullFrom from;
        bool chosenHoldsConnections;
    } cases[] = {
        {"full before the choice, an empty folder", FullFrom::beforeTheChoice, false},
        {"full before the choice, a folder with connections", FullFrom::beforeTheChoice, true},
        {"full once the account answered, an empty folder", FullFrom::afterTheAccountAnswers, false},
        {"full once the account answered, a folder with connections", FullFrom::afterTheAccountAnswers, true},
        {"full once the engine started, an empty folder", FullFrom::afterTheEngineStarts, false},
        {"full once the engine started, a folder with connections", FullFrom::afterTheEngineStarts, true},
    };
    const std::string renamed = "Renamed in the folder left";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        FailingDisk disk;
        ManualMainQueue queue;
        FakeClock clock;
        const fs::path left = env.root() / "left";
        const fs::path chosen = env.root() / "chosen";
        fs::create_directories(left);
        fs::create_directories(chosen);
        std::unique_ptr<SyncDevice> other;
        if (c.chosenHoldsConnections) {
            other = std::make_unique<SyncDevice>(
                env.root() / "other.sqlite", queue, clock,
                [](const std::string& folder, const std::string& writer) {
                    return std::make_shared<FolderCloudDatabase>(folder, writer);
                },
                chosen.string());
            std::vector<AccountConnectionRecord> theirs;
            for (int i = 0; i < 3; ++i) theirs.push_back(makeConnection("Theirs " + std::to_string(i), 10 + i));
            other->setLocalLibrary(theirs);
            bool enabled = false;
            other->sync->enable(true, [&] { enabled = true; });
            ASSERT_TRUE(queue.drainUntil([&] { return enabled; }, 240));
            ASSERT_TRUE(testing::drainUntilSyncSettled(queue, *other->sync, 240));
        }

        PreferencesSuite::resetForTesting();
        const auto suite = PreferencesSuite::shared();
        ASSERT_TRUE(suite);
        suite->writeBehind(BackgroundWriter::shared());
        suite->setString(CloudConnectionSyncController::kSyncFolderKey, left.string());
        suite->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({makeConnection("Old name", 1)}));
        const auto fill = [&] { disk.failWrites(SQLITE_FULL, ENOSPC); };
        CloudConnectionSyncController::Options syncOptions;
        syncOptions.defaults = suite;
        syncOptions.pollSeconds = 0;
        syncOptions.reloadAllTimelines = [] {};
        syncOptions.makeDatabase = [&, chosenFolder = chosen.string()](const std::string& folder,
                                                                       const std::string& writer) {
            const bool isChosen = folder == chosenFolder;
            return std::make_shared<HookedFolder>(
                folder, writer,
                isChosen && c.from == FullFrom::afterTheAccountAnswers ? std::function<void()>(fill) : nullptr,
                isChosen && c.from == FullFrom::afterTheEngineStarts ? std::function<void()>(fill) : nullptr);
        };
        syncOptions.credentials.accountIdentity = [](const AccountConnectionRecord&) {
            return std::optional<std::string>();
        };
        syncOptions.credentials.hasUsableCredentials = [](const AccountConnectionRecord&) { return true; };
        syncOptions.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string& account) {
            auto copy = r;
            copy.cloudAccount = account;
            copy.usesLegacyCredentials = false;
            return copy;
        };
        auto controller = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(syncOptions));
        auto& sync = *controller;
        ConnectionCatalog::Options options;
        options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
            throw CancelledError();
        };
        options.cloudSync = std::move(controller);
        options.reloadTimelines = [](const std::string&) {};
        options.now = [] { return Date{800000000}; };
        options.clock = &clock;
        auto catalog = std::make_unique<ConnectionCatalog>(queue, std::move(options));
        const auto settle = [&] { ASSERT_TRUE(testing::drainUntilSyncSettled(queue, sync, 240)); };
        bool enabled = false;
        sync.enable(true, [&] { enabled = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return enabled; }, 240));
        settle();
        ASSERT_TRUE(sync.enabled());
        const auto accountLeft = sync.account();
        const auto writer = suite->string(CloudConnectionSyncController::kWriterKey);
        ASSERT_TRUE(writer);
        catalog->renameConnection(catalog->connections()[0].id, renamed);
        settle();

        if (c.from == FullFrom::beforeTheChoice) fill();
        sync.chooseSyncFolder(chosen.string());
        settle();

        EXPECT_EQ(sync.syncFolder(), chosen.string());
        EXPECT_EQ(suite->string(CloudConnectionSyncController::kSyncFolderKey), chosen.string())
            << "the choice stays shown";
        EXPECT_NE(sync.account(), accountLeft);
        EXPECT_FALSE(sync.errorMessage() && sync.errorMessage()->find("identity") != std::string::npos)
            << *sync.errorMessage();
        EXPECT_EQ(suite->string(CloudConnectionSyncController::kWriterKey), writer) << "a new identity was taken";
        for (const auto& record : sync.document().activeConnections()) EXPECT_NE(record.name.str(), renamed);
        EXPECT_FALSE(folderHolds(chosen, renamed)) << "the folder left reached the chosen folder's files";

        // Room again: the retry stores what is owed, each in its own folder's keys.
        disk.heal();
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                clock.advance(60);
                BackgroundWriter::shared().drain();
                return !suite->owed();
            },
            240));
        settle();
        const auto fresh =
            PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->string(CloudConnectionSyncController::kSyncFolderKey), chosen.string());
        EXPECT_EQ(fresh->string(CloudConnectionSyncController::kWriterKey), writer);
        const auto leftLibrary =
            AccountConnectionRecord::readLibrary(*fresh, "icloud." + *accountLeft + ".connections");
        ASSERT_TRUE(leftLibrary && leftLibrary->size() == 1u);
        EXPECT_EQ((*leftLibrary)[0].name.str(), renamed) << "the folder left's library keeps the rename";
        const auto leftRows = SyncedLibraryStore::storedDocument(*fresh, accountLeft).activeConnections();
        ASSERT_EQ(leftRows.size(), 1u);
        EXPECT_EQ(leftRows[0].name.str(), renamed) << "and its row";
        for (const auto& record : SyncedLibraryStore::storedDocument(*fresh, sync.account()).activeConnections())
            EXPECT_NE(record.name.str(), renamed) << "the chosen folder's stored document holds the folder left's";
        EXPECT_FALSE(folderHolds(chosen, renamed));
        if (c.chosenHoldsConnections) {
            ASSERT_TRUE(testing::drainUntilSyncSettled(queue, *other->sync, 240));
            bool synced = false;
            other->sync->syncNow([&] { synced = true; });
            ASSERT_TRUE(queue.drainUntil([&] { return synced; }, 240));
            for (const auto& record : other->activeLibrary()) EXPECT_NE(record.name.str(), renamed);
        }

        catalog.reset();
        other.reset();
        queue.drain();
        BackgroundWriter::shared().drain();
        PreferencesSuite::resetForTesting();
    }
}

// The legacy migration's connection, found at a start with sync off or on, while the disk takes
// writes or refuses them until there is room again: it is stored through the store of the active
// library like an added connection, with sync on as a cloud copy with its row, beside the connection
// that was there; the migration's flag lands with it, never before it.
TEST(MigratedConnections, LandWithTheFlagThroughTheActiveStoreOnceThereIsRoom) {
    const struct {
        const char* name;
        bool syncOn;
        bool diskFull;
    } cases[] = {
        {"sync off, disk free", false, false},
        {"sync off, disk full then freed", false, true},
        {"sync on, disk free", true, false},
        {"sync on, disk full then freed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        // Before the suite, whose file is opened through it, and gone after it.
        FailingDisk disk;
        const auto suite = suiteWithOneConnection(env);
        ASSERT_TRUE(suite);
        ManualMainQueue queue;
        FakeClock clock;
        const auto settle = [&](CloudConnectionSyncController& sync) {
            ASSERT_TRUE(testing::drainUntilSyncSettled(queue, sync, 240));
        };
        if (c.syncOn) {
            // Sync was turned on by an earlier run, which had nothing to migrate.
            suite->setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);
            auto earlier = catalogWithSync(queue, clock, suite);
            bool enabled = false;
            earlier.sync->enable(true, [&] { enabled = true; });
            ASSERT_TRUE(queue.drainUntil([&] { return enabled; }, 240));
            settle(*earlier.sync);
            ASSERT_TRUE(earlier.sync->enabled());
            earlier.catalog.reset();
            queue.drain();
            BackgroundWriter::shared().drain();
            suite->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
        }
        // A single-account Codex token from before connections existed.
        saveLegacyChatGPTAccessToken("legacy-token");
        if (c.diskFull) disk.failWrites(SQLITE_FULL, ENOSPC);

        auto made = catalogWithSync(queue, clock, suite);
        auto& catalog = made.catalog;
        auto& sync = *made.sync;
        settle(sync);
        ASSERT_EQ(sync.enabled(), c.syncOn);
        const auto account = sync.account();
        const std::string key = c.syncOn ? "icloud." + account.value_or("") + ".connections" : kLocalLibraryKey;
        // What the disk holds, read through a connection of its own: the library's services, and
        // the flag.
        const auto stored = [&]() -> std::pair<std::vector<std::string>, bool> {
            const auto fresh =
                PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
            if (!fresh) return {};
            const auto bytes = fresh->data(key);
            const auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
            std::vector<std::string> services;
            for (const auto& r : library.value_or(std::vector<AccountConnectionRecord>{}))
                services.push_back(r.providerRaw);
            return {services, fresh->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false)};
        };
        const std::pair<std::vector<std::string>, bool> migrated{{"claude", "codex"}, true};
        if (c.diskFull) {
            EXPECT_EQ(stored(), (std::pair<std::vector<std::string>, bool>{{"claude"}, false}))
                << "neither the library nor the flag is on disk";
            disk.heal();
            // No other change: the retry, waiting on the clock, stores it.
            ASSERT_TRUE(queue.drainUntil(
                [&] {
                    clock.advance(60);
                    BackgroundWriter::shared().drain();
                    return stored() == migrated;
                },
                240));
            settle(sync);
        }
        EXPECT_EQ(stored(), migrated);
        EXPECT_EQ(sync.errorMessage(), std::nullopt);

        const auto fresh =
            PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
        ASSERT_TRUE(fresh);
        const auto library = AccountConnectionRecord::readLibrary(*fresh, key);
        ASSERT_TRUE(library && library->size() == 2u);
        const auto& codex = (*library)[1];
        EXPECT_EQ(codex.usesLegacyCredentials, !c.syncOn);
        EXPECT_EQ(codex.cloudAccount, c.syncOn ? account : std::nullopt);
        EXPECT_EQ(catalog->libraryConnections(), *library) << "the window shows what is stored";
        if (c.syncOn) {
            const auto rows = SyncedLibraryStore::storedDocument(*fresh, account).activeConnections();
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.id == codex.id; }))
                << "the migrated connection has its row";
        }

        catalog.reset();
        queue.drain();
        BackgroundWriter::shared().drain();
        PreferencesSuite::resetForTesting();
    }
}

}  // namespace
}  // namespace tallimo
