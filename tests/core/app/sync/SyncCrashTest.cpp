// The app dies at each point around a rename: before its store lands, once the store has landed,
// once the record has reached the share (the news of it not yet back), and once everything is
// stored. The next start, on the same stored data, loses no edit that was stored, keeps the library
// and the sync document in agreement, raises no "another computer" notice, and both computers end
// with the same library. A store of an earlier version, whose library held an edit its document
// lacked, starts with the edit kept.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
    const auto document = CloudConnectionSyncController::storedDocument(*self->defaults, account);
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
    const auto rows = CloudConnectionSyncController::storedDocument(*self->defaults, account);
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

}  // namespace
}  // namespace tallimo
