// The app dies at each point around a rename: before its store lands, once the store has landed,
// once the record has reached the share (the news of it not yet back), and once everything is
// stored. The next start, on the same stored data, loses no edit that was stored, keeps the library
// and the sync document in agreement, raises no "another computer" notice, and both computers end
// with the same library. A store of an earlier version, whose library held an edit its document
// lacked, starts with the edit kept. A rename made while a fetch's store of a large library waits
// on the writer is not queued behind another encode of that library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/sync/CloudConnectionSyncController.h"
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

// Holds a writer at the point it is closed until it opens again (or goes).
class WriterGate {
public:
    ~WriterGate() { open(); }
    void close(BackgroundWriter& writer) {
        writer.post([this] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [&] { return open_; });
        });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A share whose sends, once armed, land and then hold: the app dies with its record in the share
// and the answer not yet back.
class HeldSends final : public CloudDatabase {
public:
    explicit HeldSends(std::shared_ptr<CloudDatabase> inner) : inner_(std::move(inner)) {}
    ~HeldSends() override { release(); }
    CloudAccount account(std::stop_token stop) override { return inner_->account(stop); }
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override {
        return inner_->fetchChanges(zone, token, stop);
    }
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override {
        auto result = inner_->send(zone, request, stop);
        std::unique_lock lock(mutex_);
        if (armed_ && !request.records.empty()) {
            landed_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return result;
    }
    std::optional<Bytes> changeTokenRefetching(const Bytes& token,
                                               const std::vector<CloudRecord>& records) const override {
        return inner_->changeTokenRefetching(token, records);
    }
    std::uint64_t addChangeObserver(ChangeObserver observer) override {
        return inner_->addChangeObserver(std::move(observer));
    }
    void removeChangeObserver(std::uint64_t id) override { inner_->removeChangeObserver(id); }

    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool landed() {
        std::lock_guard lock(mutex_);
        return landed_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::shared_ptr<CloudDatabase> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool landed_ = false;
    bool released_ = false;
};

enum class Kill { beforeTheStore, afterTheStore, afterTheSend, afterEverything };

class SyncCrash : public ::testing::Test {
protected:
    TestEnvironment env;
    FakeClock clock;
    fs::path share = env.root() / "share";

    void SetUp() override { fs::create_directories(share); }

    static bool settle(ManualMainQueue& queue, SyncDevice& device, BackgroundWriter& writer) {
        return queue.drainUntil(
            [&] {
                writer.drain();
                return !device.sync->isBusy() && !device.sync->hasRunningJobs() && queue.pending() == 0;
            },
            120);
    }
    static bool run(ManualMainQueue& queue, SyncDevice& device, BackgroundWriter& writer, bool enable) {
        auto done = std::make_shared<bool>(false);
        if (enable) {
            device.sync->enable(true, [done] { *done = true; });
        } else {
            device.sync->syncNow([done] { *done = true; });
        }
        return queue.drainUntil([&] { return *done; }, 120) && settle(queue, device, writer);
    }
    static std::string nameOf(const std::vector<AccountConnectionRecord>& records, const Uuid& id) {
        for (const auto& record : records) {
            if (record.id == id) return record.name;
        }
        return "(missing)";
    }
    // A computer over the suite in `file`, written behind on `writer`, on `queue`.
    std::unique_ptr<SyncDevice> device(const std::string& file, ManualMainQueue& queue, BackgroundWriter& writer,
                                       CloudConnectionSyncController::DatabaseFactory factory) {
        auto suite = PreferencesSuite::open((env.root() / file).string());
        suite->writeBehind(writer);
        return std::make_unique<SyncDevice>(std::move(suite), queue, clock, std::move(factory), share.string(),
                                            CloudConnectionSyncController::kMaxSyncedConnections, 0, &writer);
    }
    static CloudConnectionSyncController::DatabaseFactory folder() {
        return [](const std::string& path, const std::string& writer) -> std::shared_ptr<CloudDatabase> {
            return std::make_shared<FolderCloudDatabase>(path, writer);
        };
    }
};

TEST_F(SyncCrash, AtEveryPointAroundARenameTheNextStartLosesNothingStoredAndRaisesNoFalseNotice) {
    const struct {
        const char* name;
        Kill kill;
        bool renameStored;
    } cases[] = {
        {"while the writer is busy, before the store lands", Kill::beforeTheStore, false},
        {"after the library and its sync state are stored", Kill::afterTheStore, true},
        {"after the send, before its answer is stored", Kill::afterTheSend, true},
        {"after everything is stored", Kill::afterEverything, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(++round);
        fs::remove_all(share);
        fs::create_directories(share);
        ManualMainQueue before;
        ManualMainQueue after;
        BackgroundWriter otherWriter;
        auto other = device("other" + tag + ".sqlite", after, otherWriter, folder());
        std::vector<AccountConnectionRecord> theirs;
        for (int i = 0; i < 5; ++i) {
            theirs.push_back(makeConnection("Theirs " + std::to_string(i), i));
            theirs.back().accountIdentity = "them-" + std::to_string(i);
        }
        other->setLocalLibrary(theirs);
        ASSERT_TRUE(run(after, *other, otherWriter, true));

        // This computer: its own connections and the other's, settled.
        std::shared_ptr<HeldSends> held;
        auto heldFactory = [&held](const std::string& path, const std::string& writer) {
            held = std::make_shared<HeldSends>(std::make_shared<FolderCloudDatabase>(path, writer));
            return std::static_pointer_cast<CloudDatabase>(held);
        };
        auto dying = std::make_unique<BackgroundWriter>();
        WriterGate gate;
        auto self = device("self" + tag + ".sqlite", before, *dying, heldFactory);
        std::vector<AccountConnectionRecord> mine;
        for (int i = 0; i < 5; ++i) {
            mine.push_back(makeConnection("Mine " + std::to_string(i), 10 + i));
            mine.back().accountIdentity = "me-" + std::to_string(i);
        }
        self->setLocalLibrary(mine);
        ASSERT_TRUE(run(before, *self, *dying, true));
        const std::string writer = self->sync->writerID();
        auto library = self->activeLibrary();
        ASSERT_EQ(library.size(), 10u);
        const Uuid renamed = library[7].id;
        library[7].name = "Renamed " + tag;

        // The rename, as the catalog stores it, and the death at the point of the case.
        switch (c.kill) {
            case Kill::beforeTheStore:
                // The writer is busy (a keyring prompt, a long store) while the app goes on: the
                // upload gets as far as it may.
                gate.close(*dying);
                self->userSaves(library);
                ASSERT_TRUE(before.drainUntil(
                    [&] { return self->sync->phase() == "Uploading changes…" && before.pending() == 0; }, 120));
                break;
            case Kill::afterTheStore:
                self->userSaves(library);
                dying->drain();
                gate.close(*dying);
                break;
            case Kill::afterTheSend:
                held->arm();
                self->userSaves(library);
                ASSERT_TRUE(before.drainUntil(
                    [&] {
                        dying->drain();
                        return held->landed();
                    },
                    120));
                gate.close(*dying);
                break;
            case Kill::afterEverything:
                self->userSaves(library);
                ASSERT_TRUE(settle(before, *self, *dying));
                break;
        }

        // The next start, on what the disk holds: another suite on the same file, another writer
        // and main queue. The dead one's queue never turns again, and its writer stores nothing more.
        BackgroundWriter restartedWriter;
        TestEnvironment::clearLogLines();
        auto restarted = device("self" + tag + ".sqlite", after, restartedWriter, folder());
        const std::string expected = c.renameStored ? "Renamed " + tag : "Mine 2";
        EXPECT_EQ(nameOf(restarted->activeLibrary(), renamed), expected);
        EXPECT_EQ(nameOf(restarted->sync->document().activeConnections(), renamed), expected);
        ASSERT_TRUE(run(after, *restarted, restartedWriter, false));
        EXPECT_EQ(restarted->sync->writerID(), writer);
        EXPECT_FALSE(restarted->sync->errorMessage()) << *restarted->sync->errorMessage();
        EXPECT_EQ(restarted->sync->pendingCount(), 0);
        EXPECT_EQ(nameOf(restarted->activeLibrary(), renamed), expected);
        for (const auto& line : TestEnvironment::logLines())
            EXPECT_EQ(line.find("writer identifier"), std::string::npos);

        // The other computer ends with the same library.
        ASSERT_TRUE(run(after, *other, otherWriter, false));
        EXPECT_EQ(other->activeNames(), restarted->activeNames());
        EXPECT_EQ(nameOf(other->activeLibrary(), renamed), expected);

        // The dead computer's writer and share let go once what it left was looked at, before any
        // device ends: a device that ends waits for the jobs still running, and the held send is one.
        gate.open();
        if (held) held->release();
        restarted.reset();
        other.reset();
        self.reset();
        dying.reset();
    }
}

// An earlier version stored the library first and the whole document after it, apart: killed in
// between, its library holds a rename the document lacks. The next start keeps the rename (the
// document's older name never overwrites it), stores the document as rows in place of the single
// value, and sends the rename.
TEST_F(SyncCrash, ARenameOnlyTheLibraryOfAnEarlierVersionHeldIsKeptAndTheDocumentMovesIntoRows) {
    ManualMainQueue queue;
    BackgroundWriter writer;
    auto self = device("earlier.sqlite", queue, writer, folder());
    const auto work = makeConnection("Work", 1);
    self->setLocalLibrary({work});
    ASSERT_TRUE(run(queue, *self, writer, true));
    const auto account = *self->sync->account();
    const auto document = SyncedLibraryStore::storedDocument(*self->defaults, account);
    auto library = self->activeLibrary();
    self.reset();

    // What the earlier version left: the document as one value, without the rename; the library
    // with it.
    {
        auto suite = PreferencesSuite::open((env.root() / "earlier.sqlite").string());
        for (const auto& key : suite->keys()) {
            if (key.starts_with("icloud." + account + ".document.")) suite->remove(key);
        }
        suite->setData("icloud." + account + ".document", document.encoded());
        library[0].name = "Renamed before the crash";
        suite->setData("icloud." + account + ".connections", *AccountConnectionRecord::encodeLibrary(library));
    }

    self = device("earlier.sqlite", queue, writer, folder());
    EXPECT_EQ(self->activeNames(), (std::set<std::string>{"Renamed before the crash"}));
    EXPECT_EQ(self->sync->document().activeConnections()[0].name, "Renamed before the crash");
    ASSERT_TRUE(settle(queue, *self, writer));
    EXPECT_FALSE(self->defaults->data("icloud." + account + ".document"));
    const auto rows = SyncedLibraryStore::storedDocument(*self->defaults, account);
    ASSERT_EQ(rows.activeConnections().size(), 1u);
    EXPECT_EQ(rows.activeConnections()[0].name, "Renamed before the crash");
    ASSERT_TRUE(run(queue, *self, writer, false));
    EXPECT_FALSE(self->sync->errorMessage()) << *self->sync->errorMessage();
    EXPECT_EQ(self->sync->pendingCount(), 0);
    const auto file =
        share / CloudConnectionSyncController::kZoneName / self->sync->writerID() / (work.id.uuidString() + ".json");
    std::ifstream in(file);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(bytes.find("Renamed before the crash"), std::string::npos) << bytes;
}

// Another computer's rename arrives with a fetch whose store of the whole library (many records)
// is still queued on the writer when the user renames a connection here. The fetch's store writes
// only its rows; the library is encoded and written once, by the rename's own transaction, which
// holds both renames.
TEST_F(SyncCrash, ARenameQueuedBehindAFetchsStoreOfTheLibraryIsTheOnlyStoreThatWritesTheLibrary) {
    constexpr int kConnections = 500;
    ManualMainQueue otherQueue;
    ManualMainQueue queue;
    BackgroundWriter otherWriter;
    BackgroundWriter writer;
    auto other = device("other.sqlite", otherQueue, otherWriter, folder());
    std::vector<AccountConnectionRecord> records;
    for (int i = 0; i < kConnections; ++i) {
        records.push_back(makeConnection("Connection " + std::to_string(i), i));
        records.back().accountIdentity = "id-" + std::to_string(i);
    }
    other->setLocalLibrary(records);
    ASSERT_TRUE(run(otherQueue, *other, otherWriter, true));
    auto self = device("self.sqlite", queue, writer, folder());
    ASSERT_TRUE(run(queue, *self, writer, true));
    const auto account = *self->sync->account();
    ASSERT_EQ(self->activeLibrary().size(), static_cast<std::size_t>(kConnections));

    // The other computer renames one connection.
    auto theirs = other->activeLibrary();
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kConnections));
    const Uuid fetchedId = theirs[3].id;
    theirs[3].name = "Renamed there";
    other->userSaves(theirs);
    ASSERT_TRUE(run(otherQueue, *other, otherWriter, false));

    // What this computer's writer commits, in order, announced on the writer's thread (publishing
    // happens on this one, and what the restarted device stores is announced by the watcher's).
    const std::string libraryKey = "icloud." + account + ".connections";
    const std::string headerKey = "icloud." + account + ".document.state";
    std::mutex mutex;
    std::condition_variable commits;
    std::vector<std::string> committed;
    const auto watch = self->defaults->changed.connectScoped([&](const std::string& key) {
        if (!writer.isCurrentThread() || (key != libraryKey && key != headerKey)) return;
        {
            std::lock_guard lock(mutex);
            committed.push_back(key);
        }
        commits.notify_all();
    });

    // The fetch's store queues behind a held writer; then the user renames another connection,
    // from the library the fetch handed over.
    WriterGate gate;
    gate.close(writer);
    const int changesBefore = self->libraryChanges;
    auto synced = std::make_shared<bool>(false);
    self->sync->syncNow([synced] { *synced = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return self->libraryChanges > changesBefore && queue.pending() == 0; }, 120));
    auto mine = self->sync->document().activeConnections();
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(kConnections));
    const auto renamed = std::find_if(mine.begin(), mine.end(), [&](const auto& r) { return r.id != fetchedId; });
    const Uuid renamedId = renamed->id;
    const std::string originalName = renamed->name;
    renamed->name = "Renamed here";
    // Held again between the two stores: the app dies there.
    bool fetchStored = false;
    writer.post([&] {
        {
            std::lock_guard lock(mutex);
            fetchStored = true;
        }
        commits.notify_all();
    });
    WriterGate between;
    between.close(writer);
    self->userSaves(mine);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(committed.empty());
    }

    gate.open();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(commits.wait_for(lock, std::chrono::minutes(2), [&] { return fetchStored; }));
    }
    {
        // A start on what the disk holds now (the fetch's rows, the library from before it): the
        // library the rows describe, with the other computer's rename; this computer's was never
        // stored.
        ManualMainQueue restartedQueue;
        BackgroundWriter restartedWriter;
        auto restarted = device("self.sqlite", restartedQueue, restartedWriter, folder());
        const auto library = restarted->activeLibrary();
        EXPECT_EQ(library.size(), static_cast<std::size_t>(kConnections));
        EXPECT_EQ(nameOf(library, fetchedId), "Renamed there");
        EXPECT_EQ(nameOf(library, renamedId), originalName);
        EXPECT_EQ(library, restarted->sync->document().activeConnections());
    }
    between.open();
    ASSERT_TRUE(queue.drainUntil([&] { return *synced; }, 120));
    ASSERT_TRUE(settle(queue, *self, writer));
    {
        // The fetch's transaction landed first, with its rows and without the library; the library
        // was written once, by the rename's.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(committed.empty());
        EXPECT_EQ(committed[0], headerKey);
        EXPECT_EQ(std::count(committed.begin(), committed.end(), libraryKey), 1);
    }
    EXPECT_FALSE(self->sync->errorMessage()) << *self->sync->errorMessage();
    const auto stored = self->activeLibrary();
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kConnections));
    EXPECT_EQ(nameOf(stored, fetchedId), "Renamed there");
    EXPECT_EQ(nameOf(stored, renamedId), "Renamed here");
    const auto rows = SyncedLibraryStore::storedDocument(*self->defaults, account);
    EXPECT_EQ(nameOf(rows.activeConnections(), fetchedId), "Renamed there");
    EXPECT_EQ(nameOf(rows.activeConnections(), renamedId), "Renamed here");
}

}  // namespace
}  // namespace tallimo
