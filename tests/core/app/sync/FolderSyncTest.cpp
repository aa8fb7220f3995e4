// Two computers, each with its own copy of the sync folder; a copy step between the two folders
// stands in for the file-sync tool, with its lag and its freedom to deliver in any order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::makeConnection;
using testing::ManualMainQueue;
using testing::SyncDevice;
using testing::TestEnvironment;

class FolderSync : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualMainQueue queue;
    FakeClock clock;
    fs::path folderA = env.root() / "a-sync";
    fs::path folderB = env.root() / "b-sync";
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;

    void SetUp() override {
        fs::create_directories(folderA);
        fs::create_directories(folderB);
        a = makeDevice("a", folderA);
        b = makeDevice("b", folderB);
    }
    void TearDown() override {
        a.reset();
        b.reset();
        queue.drain();
    }

    std::unique_ptr<SyncDevice> makeDevice(const std::string& name, const fs::path& folder) {
        return std::make_unique<SyncDevice>(
            env.root() / (name + ".sqlite"), queue, clock,
            [](const std::string& path, const std::string& writer) -> std::shared_ptr<CloudDatabase> {
                return std::make_shared<FolderCloudDatabase>(path, writer);
            },
            folder.string());
    }

    // The sync tool: copies every file of `from` that `to` lacks or holds differently.
    static void copy(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            const auto target = to / fs::relative(entry.path(), from);
            if (entry.is_directory()) {
                fs::create_directories(target);
            } else if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
            }
        }
    }

    void run(SyncDevice& device, bool enable) {
        // Shared with the callback, which may still come after a failed wait has left this frame.
        auto done = std::make_shared<bool>(false);
        if (enable) {
            device.sync->enable(true, [done] { *done = true; });
        } else {
            device.sync->syncNow([done] { *done = true; });
        }
        // The limits only end a hang: a sanitized build on a busy machine takes minutes.
        ASSERT_TRUE(queue.drainUntil([&] { return *done; }, 240));
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return !device.sync->isBusy() && !device.sync->hasRunningJobs() && queue.pending() == 0;
            },
            240));
    }
};

TEST_F(FolderSync, EditAndDeleteTravelThroughTwoFoldersInEitherOrder) {
    const auto keep = makeConnection("Keep", 1);
    const auto doomed = makeConnection("Doomed", 2);
    a->setLocalLibrary({keep, doomed});
    run(*a, true);
    copy(folderA, folderB);
    run(*b, true);
    ASSERT_EQ(b->activeNames(), (std::set<std::string>{"Keep", "Doomed"}));
    EXPECT_EQ(b->sync->errorMessage(), std::nullopt);

    // B renames Keep and edits Doomed; A removes Doomed. The tool delivers B's files first.
    auto bList = b->activeLibrary();
    for (auto& r : bList) r.name += " (B)";
    b->userSaves(bList);
    run(*b, false);
    auto aList = a->activeLibrary();
    std::erase_if(aList, [&](auto& r) { return r.id == doomed.id; });
    a->userSaves(aList);
    run(*a, false);

    copy(folderB, folderA);
    run(*a, false);
    copy(folderA, folderB);
    run(*b, false);
    run(*a, false);

    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Keep (B)"}));
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Keep (B)"}));
    EXPECT_EQ(a->sync->pendingCount(), 0);
    EXPECT_EQ(b->sync->pendingCount(), 0);
}

// The share is unmounted (its mount point empty) while the user renames a connection, across a
// restart too: nothing is written into the mount point, the change waits, and once the share is
// back it is sent.
TEST_F(FolderSync, AChangeMadeWhileTheShareIsAwayIsSentOnceItIsBack) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "same run");
        fs::remove_all(folderA);
        fs::create_directories(folderA);
        const std::string name = restart ? "away-restart" : "away";
        a = makeDevice(name, folderA);
        const auto connection = makeConnection("Old name", 1);
        a->setLocalLibrary({connection});
        run(*a, true);
        const auto file = folderA / "Connections" / a->sync->writerID() / (connection.id.uuidString() + ".json");
        ASSERT_TRUE(fs::exists(file));

        const auto share = env.root() / ("share-" + name);
        fs::rename(folderA / "Connections", share);
        if (restart) {
            a.reset();
            queue.drain();
            a = makeDevice(name, folderA);
        }
        auto list = a->activeLibrary();
        ASSERT_EQ(list.size(), 1u);
        list[0].name = "New name";
        a->userSaves(list);
        run(*a, false);
        EXPECT_TRUE(fs::is_empty(folderA));
        EXPECT_EQ(a->sync->pendingCount(), 1);
        EXPECT_TRUE(a->sync->enabled());

        fs::rename(share, folderA / "Connections");
        run(*a, false);
        EXPECT_EQ(a->sync->pendingCount(), 0);
        std::ifstream in(file);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(bytes.find("New name"), std::string::npos) << bytes;
    }
}

// A rename survives switching the sync folder away and back, also while the writer is busy (behind
// a keyring prompt or a long store) through both switches: the library, the stored document and
// the folder's record end with it, and nothing waits.
TEST_F(FolderSync, ARenameSurvivesSwitchingTheFolderAwayAndBackWhetherTheWriterIsFreeOrBusy) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "writer busy" : "writer free");
        const std::string name = busy ? "busy" : "free";
        fs::remove_all(folderA);
        fs::remove_all(folderB);
        fs::create_directories(folderA);
        fs::create_directories(folderB);
        auto suite = PreferencesSuite::open((env.root() / (name + ".sqlite")).string());
        suite->writeBehind(BackgroundWriter::shared());
        a = std::make_unique<SyncDevice>(
            suite, queue, clock,
            [](const std::string& path, const std::string& writer) -> std::shared_ptr<CloudDatabase> {
                return std::make_shared<FolderCloudDatabase>(path, writer);
            },
            folderA.string(), CloudConnectionSyncController::kMaxSyncedConnections, 0);
        const auto connection = makeConnection("Old name", 1);
        a->setLocalLibrary({connection});
        run(*a, true);
        const auto accountA = a->sync->account();

        std::mutex mutex;
        std::condition_variable opened;
        bool open = !busy;
        if (busy) {
            BackgroundWriter::shared().post([&] {
                std::unique_lock lock(mutex);
                opened.wait(lock, [&] { return open; });
            });
        }
        auto list = a->activeLibrary();
        ASSERT_EQ(list.size(), 1u);
        list[0].name = "New name";
        a->userSaves(list);
        for (const auto& folder : {folderB, folderA}) {
            a->sync->chooseSyncFolder(folder.string());
            // Each enabling gets as far as its upload, which waits for the busy writer.
            ASSERT_TRUE(queue.drainUntil(
                [&] {
                    if (!busy) BackgroundWriter::shared().drain();
                    return a->sync->phase() == "Uploading changes…" ||
                           (!a->sync->isBusy() && !a->sync->hasRunningJobs() && queue.pending() == 0);
                },
                240));
        }
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
        run(*a, false);

        EXPECT_EQ(a->sync->account(), accountA);
        EXPECT_EQ(a->activeNames(), (std::set<std::string>{"New name"}));
        EXPECT_EQ(SyncedLibraryStore::storedDocument(
                      *PreferencesSuite::open((env.root() / (name + ".sqlite")).string()), accountA)
                      .activeConnections()[0]
                      .name,
                  "New name");
        EXPECT_EQ(a->sync->pendingCount(), 0);
        EXPECT_FALSE(a->sync->errorMessage());
        std::ifstream in(folderA / "Connections" / a->sync->writerID() / (connection.id.uuidString() + ".json"));
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(bytes.find("New name"), std::string::npos) << bytes;
        a.reset();
        queue.drain();
    }
}

// The user copied Tallimo's data to a second computer: both sync one folder under one writer
// identifier, and each writes the other's files. Each notices a version in its own folder that it
// did not make, says so, moves to an identifier of its own and sends its state again; no rename
// is lost.
TEST_F(FolderSync, TwoComputersWithOneCopiedIdentityNoticeItAndLoseNoChange) {
    const auto x = makeConnection("X", 1);
    const auto y = makeConnection("Y", 2);
    a->setLocalLibrary({x, y});
    run(*a, true);
    const std::string shared = a->sync->writerID();

    // The copy: a's preferences, sync document and writer identifier included.
    a.reset();
    queue.drain();
    for (const char* suffix : {"", "-wal"}) {
        const fs::path from = env.root() / (std::string("a.sqlite") + suffix);
        if (fs::exists(from)) fs::copy_file(from, env.root() / (std::string("twin.sqlite") + suffix));
    }
    a = makeDevice("a", folderA);
    auto twin = makeDevice("twin", folderA);
    ASSERT_EQ(twin->sync->writerID(), shared);
    const auto settle = [&] {
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return !a->sync->isBusy() && !twin->sync->isBusy() && !a->sync->hasRunningJobs() &&
                       !twin->sync->hasRunningJobs() && queue.pending() == 0;
            },
            60));
    };
    settle();

    // Each renames one connection and sends it before it fetches: into the same folder.
    const auto rename = [](SyncDevice& device, const Uuid& id, const std::string& name) {
        auto list = device.activeLibrary();
        for (auto& r : list) {
            if (r.id == id) r.name = name;
        }
        device.userSaves(list);
    };
    rename(*a, x.id, "X by A");
    settle();
    rename(*twin, y.id, "Y by twin");
    settle();

    run(*a, false);
    run(*twin, false);
    for (auto* device : {a.get(), twin.get()}) {
        ASSERT_TRUE(device->sync->errorMessage()) << (device == a.get()) << device->sync->phase();
        EXPECT_NE(device->sync->errorMessage()->find("Another computer syncs under this computer's identity"),
                  std::string::npos)
            << *device->sync->errorMessage();
        EXPECT_NE(device->sync->writerID(), shared);
    }
    EXPECT_NE(a->sync->writerID(), twin->sync->writerID());

    run(*a, false);
    run(*twin, false);
    const std::set<std::string> both{"X by A", "Y by twin"};
    EXPECT_EQ(a->activeNames(), both);
    EXPECT_EQ(twin->activeNames(), both);
    EXPECT_EQ(a->sync->pendingCount(), 0);
    EXPECT_EQ(twin->sync->pendingCount(), 0);
    // Each now writes a folder of its own: a later edit on either goes there and reaches the other.
    // (Right after the move a computer may have nothing to send: where both hold one version, the
    // other's copy of it may win, and that one already lies in the other's folder.)
    rename(*twin, x.id, "X by twin");
    settle();
    run(*twin, false);
    rename(*a, y.id, "Y by A");
    settle();
    run(*a, false);
    run(*twin, false);
    for (auto* device : {a.get(), twin.get()}) {
        EXPECT_TRUE(fs::is_directory(folderA / "Connections" / device->sync->writerID()));
        EXPECT_EQ(device->activeNames(), (std::set<std::string>{"X by twin", "Y by A"}));
    }
    twin.reset();
    queue.drain();
}

// The folder database, counting the fetches that ended.
class CountingDatabase final : public CloudDatabase {
public:
    explicit CountingDatabase(std::shared_ptr<CloudDatabase> inner) : inner_(std::move(inner)) {}
    CloudAccount account(std::stop_token stop) override { return inner_->account(stop); }
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override {
        auto result = inner_->fetchChanges(zone, token, stop);
        ++fetches;
        return result;
    }
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override {
        return inner_->send(zone, request, stop);
    }
    std::optional<Bytes> changeTokenRefetching(const Bytes& token,
                                               const std::vector<CloudRecord>& records) const override {
        return inner_->changeTokenRefetching(token, records);
    }
    std::uint64_t addChangeObserver(ChangeObserver observer) override {
        return inner_->addChangeObserver(std::move(observer));
    }
    void removeChangeObserver(std::uint64_t id) override { inner_->removeChangeObserver(id); }

    std::atomic<int> fetches = 0;

private:
    std::shared_ptr<CloudDatabase> inner_;
};

// Once settled, the engine's polls that find nothing new read no keyring and store nothing, however
// large the library; nor does a burst of status refreshes. A refresh that found a connection's
// credentials missing counts it without a read, and one that found them again reads that one alone.
TEST_F(FolderSync, ASettledSyncThatFindsNothingNewReadsNoKeyringAndWritesNothing) {
    constexpr int kConnections = 2000;
    std::shared_ptr<CountingDatabase> database;
    a = std::make_unique<SyncDevice>(
        env.root() / "polled.sqlite", queue, clock,
        [&database](const std::string& path, const std::string& writer) -> std::shared_ptr<CloudDatabase> {
            database = std::make_shared<CountingDatabase>(std::make_shared<FolderCloudDatabase>(path, writer));
            return database;
        },
        folderA.string(), CloudConnectionSyncController::kMaxSyncedConnections, 30);
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < kConnections; ++i) {
        library.push_back(makeConnection("Connection " + std::to_string(i), i));
        // Half of them signed in on this computer, half waiting for their credentials.
        if (i % 2 == 0) a->keyring[library.back().id.lowercaseString()] = "user-" + std::to_string(i);
    }
    a->setLocalLibrary(library);
    run(*a, true);
    const auto settled = [&](int fetches) {
        return queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return database->fetches >= fetches && !a->sync->isBusy() && !a->sync->hasRunningJobs() &&
                       queue.pending() == 0;
            },
            60);
    };
    ASSERT_TRUE(settled(database->fetches));
    ASSERT_EQ(a->sync->waitingForCredentials(), kConnections / 2);

    int writes = 0;
    a->defaults->changed.connect([&](const std::string&) { ++writes; });
    const int reads = a->keyringReads;
    for (int poll = 1; poll <= 10; ++poll) {
        ASSERT_TRUE(clock.waitForSleepers(1));
        const int fetched = database->fetches;
        clock.advance(30);
        ASSERT_TRUE(settled(fetched + 1)) << "poll " << poll;
        EXPECT_EQ(a->sync->lastSynced(), clock.now()) << "poll " << poll << " settled";
    }
    EXPECT_EQ(a->keyringReads - reads, 0);
    EXPECT_EQ(writes, 0);

    for (int i = 0; i < 30; ++i) a->sync->refreshStatus();
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(a->keyringReads - reads, 0);
    EXPECT_EQ(writes, 0);

    const auto synced = a->activeLibrary();
    ASSERT_EQ(synced.size(), static_cast<std::size_t>(kConnections));
    const auto& signedIn = synced[0];
    a->keyring.erase(signedIn.id.lowercaseString());
    for (int i = 0; i < 3; ++i) a->sync->credentialsMissing(signedIn);
    EXPECT_EQ(a->sync->waitingForCredentials(), kConnections / 2 + 1);
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(a->keyringReads - reads, 0);

    a->keyring[signedIn.id.lowercaseString()] = "user-0";
    a->sync->credentialsFound(signedIn);
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(a->sync->waitingForCredentials(), kConnections / 2);
    EXPECT_EQ(a->keyringReads - reads, 2) << "the identity and the credentials of that one connection";
}

// Another computer's change larger than one fetch reads (8 MB), arriving while sync runs, comes
// whole from the one notice of it, not a part now and the rest with the next poll (the clock here
// never reaches one).
TEST_F(FolderSync, AChangeTooLargeForOneFetchArrivesWholeWithoutWaitingForAPoll) {
    run(*b, true);
    constexpr std::size_t kRecordBytes = 60 * 1024;
    const auto count = FolderCloudDatabase::kMaxFetchBytes / kRecordBytes + 20;
    const std::string writer = "DDDDDDDD-0000-4000-8000-000000000009";
    // Written aside and moved in whole, so the sync hears of it once.
    const auto staging = env.root() / "staging" / writer;
    fs::create_directories(staging);
    for (std::size_t i = 0; i < count; ++i) {
        auto record = makeConnection("Connection " + std::to_string(i) + ' ' + std::string(kRecordBytes, 'x'),
                                     static_cast<double>(i));
        std::ofstream(staging / (record.id.uuidString() + ".json"), std::ios::binary)
            << SyncedConnection{record, 1, writer, false}.encoded();
    }
    fs::rename(staging, folderB / CloudConnectionSyncController::kZoneName / writer);
    // The limit only ends a hang.
    ASSERT_TRUE(queue.drainUntil(
        [&] {
            BackgroundWriter::shared().drain();
            return b->activeLibrary().size() == count && !b->sync->isBusy() && !b->sync->hasRunningJobs();
        },
        120))
        << b->activeLibrary().size() << " of " << count << " arrived";
    EXPECT_FALSE(b->sync->errorMessage()) << "nothing is left for later";
}

// The engine's state is stored exactly when a fetch moved it: a fetch that found another computer's
// change leaves the new state in the file (read back through a connection of its own), one that
// found nothing new does not write it, and a file the sync tool rewrote in place is still seen.
TEST_F(FolderSync, AFetchStoresTheEngineStateWhenItMovedAndOnlyThen) {
    a->setLocalLibrary({makeConnection("First", 1)});
    run(*a, true);
    copy(folderA, folderB);
    b->setLocalLibrary({makeConnection("Second", 2, "codex")});
    run(*b, true);
    ASSERT_EQ(b->activeNames(), (std::set<std::string>{"First", "Second"}));
    const auto storedState = [&] {
        return SyncedLibraryStore::storedDocument(*PreferencesSuite::open((env.root() / "a.sqlite").string()),
                                                  a->sync->account())
            .engineState;
    };
    int writes = 0;
    a->defaults->changed.connect([&](const std::string& key) {
        if (key.ends_with(".document.state")) ++writes;
    });

    for (const std::string step : {"new records", "records rewritten in place", "nothing new"}) {
        SCOPED_TRACE(step);
        if (step == "records rewritten in place") {
            auto list = b->activeLibrary();
            for (auto& connection : list) connection.name += " (B)";
            b->userSaves(list);
            run(*b, false);
            ASSERT_EQ(b->activeNames(), (std::set<std::string>{"First (B)", "Second (B)"}));
        }
        // copy() rewrites the files that a holds already in place: their folder's time stays.
        if (step != "nothing new") copy(folderB, folderA);
        const auto before = a->sync->document().engineState;
        ASSERT_EQ(storedState(), before);
        writes = 0;
        run(*a, false);
        EXPECT_EQ(a->activeNames(), b->activeNames());
        if (step == "nothing new") {
            EXPECT_EQ(a->sync->document().engineState, before);
            EXPECT_EQ(writes, 0);
        } else {
            EXPECT_NE(a->sync->document().engineState, before);
            EXPECT_GT(writes, 0);
        }
        EXPECT_EQ(storedState(), a->sync->document().engineState);
    }
}

TEST_F(FolderSync, HostileEntriesLoseNothingImportNothingAndAreNamed) {
    a->setLocalLibrary({makeConnection("Mine", 1)});
    run(*a, true);
    const auto zone = folderA / CloudConnectionSyncController::kZoneName;
    const std::string other = "DDDDDDDD-0000-4000-8000-000000000004";
    fs::create_directories(zone / other);

    // A valid payload behind a link, one far too large, one under a name that is no record name,
    // and one that claims to come from another writer than the folder it is in.
    auto foreign = makeConnection("Foreign", 5);
    const SyncedConnection payload{foreign, 1, other, false};
    const auto outside = env.root() / "outside.json";
    std::ofstream(outside) << payload.encoded();
    fs::create_symlink(outside, zone / other / (foreign.id.uuidString() + ".json"));
    auto large = makeConnection("Large", 6);
    std::string padded = SyncedConnection{large, 1, other, false}.encoded();
    padded.append(FolderCloudDatabase::kMaxRecordBytes, ' ');
    std::ofstream(zone / other / (large.id.uuidString() + ".json")) << padded;
    auto renamed = makeConnection("Renamed", 7);
    std::ofstream(zone / other / ("..%2F" + renamed.id.uuidString() + ".json"))
        << SyncedConnection{renamed, 1, other, false}.encoded();
    auto impostor = makeConnection("Impostor", 8);
    std::ofstream(zone / other / (impostor.id.uuidString() + ".json"))
        << SyncedConnection{impostor, 1, "EEEEEEEE-0000-4000-8000-000000000005", false}.encoded();

    run(*a, false);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Mine"}));
    ASSERT_TRUE(a->sync->errorMessage());
    const std::string place = std::string("Connections/") + other + "/";
    for (const auto& id : {foreign.id, large.id, impostor.id})
        EXPECT_NE(a->sync->errorMessage()->find(place + id.uuidString() + ".json"), std::string::npos)
            << id.uuidString();
    EXPECT_EQ(a->sync->errorMessage()->find(renamed.id.uuidString()), std::string::npos);
    EXPECT_EQ(a->sync->statusTitle(), "Sync incomplete");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(zone / other / (foreign.id.uuidString() + ".json")));
}

// One record that does not decode among eight good ones: the eight arrive, the bad one is named
// while it is there, and once it is removed or mended the next sync is clean (and a mended one
// arrives), although its writer changed nothing else.
TEST_F(FolderSync, AnUnreadableRecordIsSkippedNamedAndPickedUpOnceMendedOrRemoved) {
    for (const bool mend : {false, true}) {
        SCOPED_TRACE(mend ? "mended" : "removed");
        fs::remove_all(folderA);
        fs::remove_all(folderB);
        fs::create_directories(folderA);
        fs::create_directories(folderB);
        a = makeDevice(mend ? "a2" : "a1", folderA);
        b = makeDevice(mend ? "b2" : "b1", folderB);
        std::vector<AccountConnectionRecord> eight;
        std::set<std::string> names;
        for (int i = 0; i < 8; ++i) {
            eight.push_back(makeConnection("Good " + std::to_string(i), i));
            names.insert(eight.back().name);
        }
        a->setLocalLibrary(eight);
        run(*a, true);
        copy(folderA, folderB);

        const std::string other = "DDDDDDDD-0000-4000-8000-000000000004";
        const auto ninth = makeConnection("Ninth", 9);
        const auto bad = folderB / "Connections" / other / (ninth.id.uuidString() + ".json");
        fs::create_directories(bad.parent_path());
        std::ofstream(bad) << SyncedConnection{ninth, 0, other, false}.encoded();  // revision 0 is refused

        run(*b, true);
        EXPECT_TRUE(b->sync->enabled());
        EXPECT_EQ(b->activeNames(), names);
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_TRUE(b->sync->errorMessage()) << attempt;
            EXPECT_NE(b->sync->errorMessage()->find("Connections/" + other + "/" + ninth.id.uuidString() + ".json"),
                      std::string::npos);
            run(*b, false);
        }
        EXPECT_EQ(b->activeNames(), names);

        if (mend) {
            std::ofstream(bad, std::ios::trunc) << SyncedConnection{ninth, 1, other, false}.encoded();
            names.insert("Ninth");
        } else {
            fs::remove(bad);
        }
        run(*b, false);
        EXPECT_EQ(b->activeNames(), names);
        EXPECT_EQ(b->sync->errorMessage(), std::nullopt);
        EXPECT_EQ(b->sync->phase(), "Connections are up to date");
    }
}

// A link where the sync keeps its own folders or files: nothing is written through it, and the
// place is named to the user.
TEST_F(FolderSync, ALinkInPlaceOfOurFoldersOrFilesIsNamedAndNothingIsWrittenThroughIt) {
    struct Case {
        const char* what;
        // Replaces a part of the folder with a link to `outside`; returns the place named.
        std::function<std::string(const fs::path& zone, const std::string& writer, const std::string& record,
                                  const fs::path& outside)>
            link;
    };
    const auto moveAndLink = [](const fs::path& from, const fs::path& outside) {
        fs::rename(from, outside);
        fs::create_directory_symlink(outside, from);
    };
    const Case cases[] = {
        {"zone folder",
         [&](const fs::path& zone, const std::string&, const std::string&, const fs::path& outside) {
             moveAndLink(zone, outside);
             return std::string("Connections");
         }},
        {"writer folder",
         [&](const fs::path& zone, const std::string& writer, const std::string&, const fs::path& outside) {
             moveAndLink(zone / writer, outside);
             return "Connections/" + writer;
         }},
        {"record file",
         [](const fs::path& zone, const std::string& writer, const std::string& record, const fs::path& outside) {
             fs::create_directories(outside);
             const auto file = zone / writer / (record + ".json");
             fs::rename(file, outside / "target.json");
             fs::create_symlink(outside / "target.json", file);
             return "Connections/" + writer + "/" + record + ".json";
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = env.root() / ("links-" + std::to_string(n));
        fs::create_directories(folder);
        auto device = makeDevice("links-" + std::to_string(n), folder);
        auto connection = makeConnection("Linked", 1);
        device->setLocalLibrary({connection});
        run(*device, true);
        ASSERT_EQ(device->sync->errorMessage(), std::nullopt);

        const auto outside = env.root() / ("outside-" + std::to_string(n++));
        const std::string writer = device->sync->writerID();
        const auto place = c.link(folder / "Connections", writer, connection.id.uuidString(), outside);
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            before[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }

        auto list = device->activeLibrary();
        ASSERT_EQ(list.size(), 1u);
        list[0].name = "Renamed";
        device->userSaves(list);
        run(*device, false);

        ASSERT_TRUE(device->sync->errorMessage());
        EXPECT_NE(device->sync->errorMessage()->find(" " + place + ","), std::string::npos)
            << *device->sync->errorMessage();
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            after[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(after, before);
        device.reset();
        queue.drain();
    }
}

TEST_F(FolderSync, FoldersTheSyncMakesAreReadableByTheUserAlone) {
    a->setLocalLibrary({makeConnection("Mine", 1)});
    run(*a, true);
    const auto zone = folderA / "Connections";
    for (const auto& path : {zone, zone / a->sync->writerID()}) {
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    }
}

}  // namespace
}  // namespace tallimo
