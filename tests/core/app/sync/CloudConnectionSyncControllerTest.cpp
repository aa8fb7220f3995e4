#include "core/app/sync/CloudConnectionSyncController.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/cursor/CursorCredentials.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/core/app/sync/SyncSettled.h"
#include "tests/support/InMemoryCloudDatabase.h"
#include "tests/support/LatchedKeychain.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::InMemoryCloudDatabase;
using testing::LatchedKeychain;
using testing::makeConnection;
using testing::ManualMainQueue;
using testing::SyncDevice;
using testing::TestEnvironment;
using Op = InMemoryCloudDatabase::Operation;

// Two computers over one in-memory database; change notices reach the other computer at once.
class TwoDevices : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualMainQueue queue;
    FakeClock clock;
    std::shared_ptr<InMemoryCloudDatabase> db = std::make_shared<InMemoryCloudDatabase>();
    std::unique_ptr<SyncDevice> a = makeDevice("a");
    std::unique_ptr<SyncDevice> b = makeDevice("b");

    ~TwoDevices() override {
        a.reset();
        b.reset();
        queue.drain();
    }

    std::unique_ptr<SyncDevice> makeDevice(
        const std::string& name,
        std::size_t maxSyncedConnections = CloudConnectionSyncController::kMaxSyncedConnections) {
        auto database = db;
        return std::make_unique<SyncDevice>(
            env.root() / (name + ".sqlite"), queue, clock,
            [database](const std::string&, const std::string&) -> std::shared_ptr<CloudDatabase> { return database; },
            "/sync", maxSyncedConnections);
    }

    // Runs until both computers are idle and nothing is posted, the keyring lookups included.
    void settle() {
        const auto idle = [&] {
            BackgroundWriter::shared().drain();
            return !a->sync->isBusy() && !b->sync->isBusy() && !a->sync->hasRunningJobs() &&
                   !b->sync->hasRunningJobs() && queue.pending() == 0;
        };
        ASSERT_TRUE(queue.drainUntil(idle, 60));
        queue.drain();
        ASSERT_TRUE(queue.drainUntil(idle, 60));
    }

    void enable(SyncDevice& device, bool userInitiated = true) {
        bool done = false;
        device.sync->enable(userInitiated, [&] { done = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
        settle();
    }

    void syncNow(SyncDevice& device) {
        bool done = false;
        device.sync->syncNow([&] { done = true; });
        ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
        settle();
    }

    static AccountConnectionRecord renamed(AccountConnectionRecord r, const std::string& name) {
        r.name = name;
        return r;
    }
    static std::vector<AccountConnectionRecord> without(std::vector<AccountConnectionRecord> list, const Uuid& id) {
        std::erase_if(list, [&](const AccountConnectionRecord& r) { return r.id == id; });
        return list;
    }
    static std::vector<AccountConnectionRecord> replacing(std::vector<AccountConnectionRecord> list,
                                                          const AccountConnectionRecord& record) {
        for (auto& r : list)
            if (r.id == record.id) r = record;
        return list;
    }
};

TEST_F(TwoDevices, FirstEnableCopiesEachLocalLibraryOnceAndEditsReachTheOtherComputer) {
    const auto work = makeConnection("Work", 10);
    const auto home = makeConnection("Home", 20, "codex");
    a->setLocalLibrary({work});
    b->setLocalLibrary({home});
    // A has signed in to both accounts; B only to its own.
    a->keyring[work.id.lowercaseString()] = "";
    a->keyring[home.id.lowercaseString()] = "";
    b->keyring[home.id.lowercaseString()] = "";

    enable(*a);
    EXPECT_TRUE(a->sync->enabled());
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Work"}));
    enable(*b);
    settle();
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Work", "Home"}));
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Work", "Home"}));
    EXPECT_EQ(a->sync->statusTitle(), "Synced");
    EXPECT_EQ(b->sync->waitingForCredentials(), 1);
    EXPECT_EQ(b->sync->statusTitle(), "Sign-in details not synced yet");
    EXPECT_EQ(b->sync->statusSymbolName(), "key.icloud");
    for (const auto& r : a->activeLibrary()) {
        EXPECT_EQ(r.cloudAccount, a->sync->account());
        EXPECT_FALSE(r.usesLegacyCredentials);
    }

    // An edit on one computer appears on the other.
    const auto synced = a->activeLibrary();
    auto edited = *std::find_if(synced.begin(), synced.end(), [](auto& r) { return r.name == "Work"; });
    a->userSaves(replacing(synced, renamed(edited, "Office")));
    settle();
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Office", "Home"}));
    EXPECT_GT(b->libraryChanges, 0);
    EXPECT_GT(b->handedLibraries, 0) << "the listener need not decode what was just stored";
    EXPECT_EQ(a->handedMismatches + b->handedMismatches, 0);
    EXPECT_EQ(a->handedNameCopies + b->handedNameCopies, 0) << "a name is held once, however many hold its record";
    EXPECT_FALSE(b->sync->storedLibrary()) << "only while the listener runs";

    // Off and on again for the same folder: the local library is not copied a second time.
    a->sync->disable();
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Work"}));  // the local library again
    a->setLocalLibrary({work, makeConnection("Later", 30)});
    enable(*a);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Office", "Home"}));
}

TEST_F(TwoDevices, AFetchedConnectionWithoutIdentityTakesItFromThisComputersKeyringAsItArrives) {
    const auto shared = makeConnection("Shared", 10);
    a->setLocalLibrary({shared});
    enable(*a);  // A's keyring names no account
    b->keyring[shared.id.lowercaseString()] = "person@example.com";
    enable(*b);
    const auto& entry = b->sync->document().entries.at(shared.id.uuidString());
    EXPECT_EQ(entry.value.connection.accountIdentity, "person@example.com");
    // Stored with the record as fetched, not as an edit of B's that would travel back.
    EXPECT_EQ(entry.value.revision, 1);
    EXPECT_FALSE(entry.pending);
    EXPECT_EQ(b->sync->pendingCount(), 0);
}

TEST_F(TwoDevices, ConcurrentEditsConvergeToTheSameWinnerOnBoth) {
    const auto shared = makeConnection("Shared", 10);
    a->setLocalLibrary({shared});
    enable(*a);
    enable(*b);
    const auto base = a->activeLibrary();
    ASSERT_EQ(base.size(), 1u);

    // Both edit before either hears of the other.
    a->userSaves({renamed(base[0], "From A")});
    b->userSaves({renamed(base[0], "From B")});
    settle();
    syncNow(*a);
    syncNow(*b);

    const std::string expected = a->sync->writerID() > b->sync->writerID() ? "From A" : "From B";
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{expected}));
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{expected}));
    EXPECT_EQ(a->sync->pendingCount(), 0);
    EXPECT_EQ(b->sync->pendingCount(), 0);
}

TEST_F(TwoDevices, DeleteBeatsEditAndStaysFinal) {
    const auto keep = makeConnection("Keep", 5);
    const auto doomed = makeConnection("Doomed", 10);
    a->setLocalLibrary({keep, doomed});
    enable(*a);
    enable(*b);
    const auto base = b->activeLibrary();
    const auto target = *std::find_if(base.begin(), base.end(), [&](auto& r) { return r.id == doomed.id; });

    // B edits three times (revision 4), A deletes once (revision 2): the deletion wins.
    b->userSaves(replacing(base, renamed(target, "Edit 1")));
    b->userSaves(replacing(base, renamed(target, "Edit 2")));
    b->userSaves(replacing(base, renamed(target, "Edit 3")));
    a->userSaves(without(a->activeLibrary(), doomed.id));
    settle();
    syncNow(*a);
    syncNow(*b);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Keep"}));
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Keep"}));

    // A later edit of the removed connection changes nothing anywhere.
    b->userSaves(replacing(base, renamed(target, "Back again")));
    settle();
    syncNow(*a);
    syncNow(*b);
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Keep"}));
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Keep"}));
    EXPECT_TRUE(b->sync->document().entries.at(doomed.id.uuidString()).value.deleted);
}

TEST_F(TwoDevices, RemovingTheLibrarySwitchesBothToLocalAndAnotherEnablingStartsEmpty) {
    a->setLocalLibrary({makeConnection("Local A", 10)});
    enable(*a);
    enable(*b);
    ASSERT_EQ(b->activeNames().size(), 1u);

    db->deleteZone(CloudConnectionSyncController::kZoneName);
    settle();
    for (auto* device : {a.get(), b.get()}) {
        EXPECT_FALSE(device->sync->enabled());
        EXPECT_FALSE(device->sync->syncRequested());
        EXPECT_EQ(device->sync->errorMessage(), "The synced library was removed. Switched to local connections.");
        EXPECT_FALSE(device->defaults->string(kActiveCloudAccountKey));
        EXPECT_EQ(device->sync->statusTitle(), "Sync incomplete");
    }
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Local A"}));
    EXPECT_TRUE(b->activeNames().empty());

    // Enabling again does not copy the local library into the new library.
    enable(*a);
    EXPECT_TRUE(a->sync->enabled());
    EXPECT_TRUE(a->activeNames().empty());
}

TEST_F(TwoDevices, RetryableAndLastingFailuresShowTheirStates) {
    // Automatic: a folder that is not there right now waits for a retry without a message.
    db->failNext(Op::account, CloudError(CloudErrorCode::accountTemporarilyUnavailable));
    bool done = false;
    a->sync->enable(false, [&] { done = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
    EXPECT_TRUE(a->sync->waitingForAutomaticRetry());
    EXPECT_FALSE(a->sync->errorMessage());
    EXPECT_EQ(a->sync->phase(), "Waiting to sync");
    EXPECT_TRUE(a->sync->syncRequested());
    EXPECT_FALSE(a->sync->enabled());

    // The user's own attempt shows the message.
    db->failNext(Op::account, CloudError(CloudErrorCode::accountTemporarilyUnavailable));
    enable(*a);
    EXPECT_EQ(a->sync->errorMessage(),
              "The sync folder is temporarily unavailable. Make sure it is mounted and reachable, then try syncing "
              "again.");
    EXPECT_EQ(a->sync->phase(), "Sync needs attention");

    // A lasting failure of an upload while on.
    enable(*a);
    ASSERT_TRUE(a->sync->enabled());
    db->failNext(Op::send, CloudError(CloudErrorCode::serverRejectedRequest));
    auto fresh = makeConnection("New", 50);
    fresh.cloudAccount = a->sync->account();
    a->keyring[fresh.id.lowercaseString()] = "";
    a->userSaves({fresh});
    settle();
    EXPECT_EQ(a->sync->errorMessage(), "The sync folder rejected the sync request. Contact support if this continues.");
    EXPECT_EQ(a->sync->statusSymbolName(), "exclamationmark.icloud");
    syncNow(*a);
    EXPECT_FALSE(a->sync->errorMessage());
    EXPECT_EQ(a->sync->statusTitle(), "Synced");
}

// A failure that automatic work shows (the folder refuses this computer) follows its cause: when the
// next automatic fetch meets another one, which waiting mends (the share away for a moment), the old
// text goes and the sync says it waits; the fetch after that goes through.
TEST_F(TwoDevices, AShownFailureFollowsItsCauseInTheAutomaticSyncsThatFollow) {
    a->setLocalLibrary({makeConnection("Shared", 10)});
    enable(*a);
    enable(*b);
    ASSERT_NE(b->sync->engine(), nullptr);
    const auto renameOnA = [&](const std::string& name) {
        const auto list = a->activeLibrary();
        a->userSaves({renamed(list[0], name)});
        settle();
    };
    db->failNext(Op::fetch, CloudError(CloudErrorCode::permissionFailure));
    renameOnA("First");
    EXPECT_EQ(b->sync->errorMessage(),
              "You do not have permission to use this sync folder. Check its permissions or contact support.");

    db->failNext(Op::fetch, CloudError(CloudErrorCode::accountTemporarilyUnavailable));
    renameOnA("Second");
    EXPECT_FALSE(b->sync->errorMessage()) << *b->sync->errorMessage();
    EXPECT_TRUE(b->sync->waitingForAutomaticRetry());
    EXPECT_EQ(b->sync->statusTitle(), "Waiting to sync");

    renameOnA("Third");
    EXPECT_FALSE(b->sync->errorMessage());
    EXPECT_FALSE(b->sync->waitingForAutomaticRetry());
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Third"}));
}

TEST_F(TwoDevices, AfterARestartSyncResumesByItselfFromTheStoredLibrary) {
    a->setLocalLibrary({makeConnection("Shared", 10)});
    enable(*a);
    enable(*b);
    b.reset();
    queue.drain();
    b = makeDevice("b");
    // The synced library is there before anything runs, and the engine starts on its own.
    EXPECT_TRUE(b->sync->enabled());
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Shared"}));
    settle();
    ASSERT_NE(b->sync->engine(), nullptr);
    const auto list = a->activeLibrary();
    a->userSaves({renamed(list[0], "Renamed")});
    settle();
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Renamed"}));
}

TEST_F(TwoDevices, ManyConnectionsGoUpInBatchesAndARefusedRecordIsNotRetriedInALoop) {
    std::vector<AccountConnectionRecord> local;
    for (int i = 0; i < 300; ++i) local.push_back(makeConnection("C" + std::to_string(i), i));
    a->setLocalLibrary(local);
    enable(*a);
    EXPECT_EQ(db->sendCount(), 2);  // 250, then 50
    EXPECT_EQ(a->sync->pendingCount(), 0);
    enable(*b);
    EXPECT_EQ(b->activeLibrary().size(), 300u);

    // One record keeps being refused: it stays pending and waits for the next sync instead of
    // being sent again and again.
    auto list = a->activeLibrary();
    const std::string name = list[0].id.uuidString();
    for (int i = 0; i < 20; ++i) db->failNextSave(name, CloudError(CloudErrorCode::serverRejectedRequest));
    const int before = db->sendCount();
    list[0].name = "Refused";
    a->userSaves(list);
    settle();
    EXPECT_LE(db->sendCount() - before, 2);
    EXPECT_EQ(a->sync->pendingCount(), 1);
    EXPECT_TRUE(a->sync->errorMessage());
}

// A folder holding more connections than the app keeps: a fetch applies up to the limit and says
// so, the rest stays in the folder and arrives, none lost, once connections there make room.
TEST_F(TwoDevices, ConnectionsBeyondTheLimitWaitInTheFolderUntilThereIsRoom) {
    // The app's own limit behaves alike; a small one keeps the test quick.
    constexpr std::size_t kLimit = 40, kOver = 3;
    b.reset();
    b = makeDevice("limited", kLimit);
    const std::size_t total = kLimit + kOver;
    const auto zone = CloudConnectionSyncController::kZoneName;
    const std::string writer = "00000000-0000-4000-8000-000000000000";
    std::map<std::string, SyncedConnection> stored;
    for (std::size_t i = 0; i < total; ++i) {
        SyncedConnection value{makeConnection("C" + std::to_string(i), static_cast<double>(i)), 1, writer, false};
        const std::string name = value.connection.id.uuidString();
        db->putRecord(zone, name, value.encoded());
        stored.emplace(name, std::move(value));
    }
    const auto names = [](const std::vector<AccountConnectionRecord>& library) {
        std::set<std::string> result;
        for (const auto& r : library) result.insert(r.id.uuidString());
        return result;
    };

    enable(*b);
    const auto applied = names(b->activeLibrary());
    EXPECT_EQ(applied.size(), kLimit);
    ASSERT_TRUE(b->sync->errorMessage());
    const std::string keeps = "Tallimo keeps " + std::to_string(kLimit);
    EXPECT_NE(b->sync->errorMessage()->find(keeps), std::string::npos) << *b->sync->errorMessage();
    std::set<std::string> waiting;
    for (const auto& [name, value] : stored)
        if (!applied.contains(name)) waiting.insert(name);
    ASSERT_EQ(waiting.size(), kOver);

    // Another computer removes as many as wait: they take the room, and the notice goes.
    std::set<std::string> expected = applied;
    for (std::size_t removed = 0; removed < kOver; ++removed) {
        const std::string name = *std::next(applied.begin(), static_cast<std::ptrdiff_t>(removed));
        SyncedConnection gone = stored.at(name);
        gone.revision = 2;
        gone.deleted = true;
        db->putRecord(zone, name, gone.encoded());
        expected.erase(name);
    }
    expected.insert(waiting.begin(), waiting.end());
    syncNow(*b);
    EXPECT_EQ(names(b->activeLibrary()), expected);
    EXPECT_FALSE(b->sync->errorMessage()) << *b->sync->errorMessage();
}

// A large fetch reaches the document a batch at a time, and the queue turns between two batches
// (the GUI thread answers meanwhile); every record arrives, and the notice names what any batch
// left out.
TEST_F(TwoDevices, ALargeFetchArrivesInBatchesWithTurnsBetweenAndItsNoticeCoversThemAll) {
    constexpr std::size_t kTotal = 600;
    const auto zone = CloudConnectionSyncController::kZoneName;
    const std::string writer = "00000000-0000-4000-8000-000000000000";
    for (std::size_t i = 0; i < kTotal; ++i) {
        SyncedConnection value{makeConnection("C" + std::to_string(i), static_cast<double>(i)), 1, writer, false};
        db->putRecord(zone, value.connection.id.uuidString(), value.encoded());
    }
    // Named to sort first: it is among the first records handed over.
    const std::string broken = "00000000-0000-4000-8000-00000000000B";
    db->putRecord(zone, broken, "{broken");

    // What the document held when the first batch was applied, and when the queue next turned.
    std::vector<std::size_t> seen;
    bool marked = false;
    std::optional<std::size_t> atNextTurn;
    b->sync->changed.connect([&](CloudConnectionSyncController::Property) {
        const std::size_t size = b->sync->document().entries.size();
        if (seen.empty() || seen.back() != size) seen.push_back(size);
        if (size == 0 || marked) return;
        marked = true;
        queue.post([&] { atNextTurn = b->sync->document().entries.size(); });
    });
    enable(*b);
    EXPECT_EQ(b->activeLibrary().size(), kTotal);
    ASSERT_TRUE(atNextTurn);
    EXPECT_GT(*atNextTurn, 0u);
    EXPECT_LT(*atNextTurn, kTotal);
    EXPECT_GE(seen.size(), 3u);  // none, then batch by batch
    ASSERT_TRUE(b->sync->errorMessage());
    EXPECT_NE(b->sync->errorMessage()->find(broken), std::string::npos) << *b->sync->errorMessage();
}

// A fetch of many pages stores the library once, after its last page, with every row the fetch
// changed in the same transaction: counted on the suite's real SQLite file, and read back by a
// fresh connection at the moment the library lands.
TEST_F(TwoDevices, AFetchOfManyPagesStoresTheLibraryOnceWithItsRows) {
    enable(*b);
    ASSERT_TRUE(b->sync->enabled());
    const auto account = b->sync->account();
    ASSERT_TRUE(account);
    const std::string libraryKey = "icloud." + *account + ".connections";
    const std::string entryPrefix = "icloud." + *account + ".document.entry.";

    constexpr std::size_t kTotal = 2 * ConnectionSyncEngine::kBatchLimit + 100;
    const std::string writer = "00000000-0000-4000-8000-000000000000";
    for (std::size_t i = 0; i < kTotal; ++i) {
        SyncedConnection value{makeConnection("C" + std::to_string(i), static_cast<double>(i)), 1, writer, false};
        db->putRecord(CloudConnectionSyncController::kZoneName, value.connection.id.uuidString(), value.encoded());
    }

    int libraryStores = 0;
    std::size_t rowsBeside = 0;
    std::size_t libraryBeside = 0;
    auto counting = b->defaults->changed.connectScoped([&](const std::string& key) {
        if (key != libraryKey) return;
        ++libraryStores;
        // What the file holds once the library landed, read as the next start would.
        const auto fresh = PreferencesSuite::open((env.root() / "b.sqlite").string());
        ASSERT_TRUE(fresh);
        rowsBeside = 0;
        for (const auto& stored : fresh->keys()) rowsBeside += stored.starts_with(entryPrefix) ? 1 : 0;
        const auto bytes = fresh->data(libraryKey);
        const auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
        libraryBeside = library ? library->size() : 0;
    });
    syncNow(*b);
    EXPECT_EQ(libraryStores, 1);
    EXPECT_EQ(libraryBeside, kTotal);
    EXPECT_EQ(rowsBeside, kTotal);
    EXPECT_EQ(b->activeLibrary().size(), kTotal);
}

TEST_F(TwoDevices, NoFolderChosenAsksForOne) {
    a->sync->chooseSyncFolder("");
    enable(*a);
    EXPECT_EQ(a->sync->errorMessage(), "Choose a sync folder, then try again.");
    EXPECT_FALSE(a->sync->enabled());
}

TEST_F(TwoDevices, ConflictWithTheStoredRecordResolvesBothWays) {
    const auto c = makeConnection("Mine", 10);
    a->setLocalLibrary({c});
    enable(*a);
    const std::string name = c.id.uuidString();
    const auto zone = CloudConnectionSyncController::kZoneName;
    auto base = a->activeLibrary();

    // Another writer stored revision 5 behind A's back: A's revision 2 loses.
    SyncedConnection theirs{renamed(base[0], "Theirs"), 5, "00000000-0000-4000-8000-000000000000", false};
    db->putRecord(zone, name, theirs.encoded());
    a->userSaves({renamed(base[0], "Mine, edited")});
    settle();
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Theirs"}));
    EXPECT_FALSE(a->sync->document().entries.at(name).pending);

    // Now another writer stores revision 6 whose writer orders first; A's revision 7 wins and is
    // uploaded over it with the stored record's tag.
    base = a->activeLibrary();
    SyncedConnection older{renamed(base[0], "Older"), 6, "00000000-0000-4000-8000-000000000000", false};
    db->putRecord(zone, name, older.encoded());
    a->userSaves({renamed(base[0], "One")});
    settle();
    a->userSaves({renamed(base[0], "Two")});  // revision 7
    settle();
    syncNow(*a);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Two"}));
    const auto stored = SyncedConnection::decoded(*db->record(zone, name)->payload);
    EXPECT_EQ(stored.connection.name, "Two");
    EXPECT_EQ(stored.writer, a->sync->writerID());
}

TEST_F(TwoDevices, UnreadableCacheKeepsTheLocalLibraryAndTheStoredCache) {
    a->setLocalLibrary({makeConnection("Local", 1)});
    enable(*a);
    const auto account = *a->sync->account();
    const std::string key = "icloud." + account + ".document.state";
    a->defaults->setData(key, "{not json");
    a.reset();
    queue.drain();
    a = makeDevice("a");
    EXPECT_FALSE(a->sync->enabled());
    EXPECT_EQ(a->sync->errorMessage(), "The sync cache could not be read. Your local library is unchanged.");
    EXPECT_FALSE(a->defaults->string(kActiveCloudAccountKey));
    EXPECT_EQ(a->defaults->data(key), "{not json");
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Local"}));
}

TEST_F(TwoDevices, AGrowingLibraryAfterAnUnreadableOneRemovesNothing) {
    const auto one = makeConnection("One", 1);
    const auto two = makeConnection("Two", 2);
    a->setLocalLibrary({one, two});
    enable(*a);
    auto added = makeConnection("Three", 3);
    added.cloudAccount = a->sync->account();
    ASSERT_TRUE(a->sync->libraryStore());
    a->sync->libraryStore()->store({added}, true, {});
    settle();
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"One", "Two", "Three"}));
}

TEST_F(TwoDevices, AnUnreadableLocalLibraryIsNotCopiedAsEmpty) {
    a->defaults->setData(kLocalLibraryKey, "[{broken");
    enable(*a);
    EXPECT_TRUE(a->sync->enabled());
    EXPECT_FALSE(a->sync->document().migratedLocal);
    // Once readable again, the next activation copies it.
    a->sync->disable();
    a->setLocalLibrary({makeConnection("Recovered", 1)});
    enable(*a);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Recovered"}));
    EXPECT_TRUE(a->sync->document().migratedLocal);
}

TEST_F(TwoDevices, TwoSyncRequestsShareOneRunAndBothHearWhenASwitchOffEndsIt) {
    enable(*a);
    const int before = db->sendCount();
    int finished = 0;
    a->sync->syncNow([&] { ++finished; });
    a->sync->syncNow([&] { ++finished; });
    a->sync->disable();
    ASSERT_TRUE(queue.drainUntil([&] { return finished == 2; }, 60));
    settle();
    EXPECT_FALSE(a->sync->enabled());
    EXPECT_EQ(db->sendCount(), before);
}

TEST_F(TwoDevices, PausingForDemoModeDropsARunningEnabling) {
    bool done = false;
    a->sync->enable(true, [&] { done = true; });
    a->sync->isDemoMode = true;
    a->sync->pauseForDemoMode();
    queue.drainUntil([&] { return done; });
    settle();
    EXPECT_FALSE(a->sync->enabled());
    EXPECT_FALSE(a->sync->isBusy());
    EXPECT_FALSE(a->sync->account());
}

TEST_F(TwoDevices, TheLatestEditIsStoredOnceTheWriterGoesOn) {
    a->setLocalLibrary({makeConnection("Work", 10)});
    enable(*a);
    std::promise<void> release;
    BackgroundWriter::shared().post([held = release.get_future().share()] { held.wait(); });
    auto list = a->activeLibrary();
    a->userSaves({renamed(list[0], "First")});
    a->userSaves({renamed(list[0], "Second")});
    release.set_value();
    settle();
    const auto stored = SyncedLibraryStore::storedDocument(*a->defaults, a->sync->account());
    ASSERT_EQ(stored.activeConnections().size(), 1u);
    EXPECT_EQ(stored.activeConnections()[0].name, "Second");
    EXPECT_EQ(stored.pendingCount(), a->sync->document().pendingCount());

    // Another computer, started from what was stored, has the edit too.
    enable(*b);
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Second"}));
}

// The document is stored on the writer, yet a store the database refuses is still shown with the
// sync's state. The library and the sync state of an edit are refused together (neither is half
// stored), and stay shown and owed: the window keeps the edit, nothing of it is sent meanwhile, and
// once the database takes writes again the next edit stores and sends everything.
TEST_F(TwoDevices, ADocumentTheDatabaseRefusesIsShownAsTheSyncsFailure) {
    const auto work = makeConnection("Work", 10);
    a->keyring[work.id.lowercaseString()] = "";
    a->setLocalLibrary({work});
    enable(*a);
    ASSERT_EQ(a->sync->statusTitle(), "Synced");
    const std::string rows = "icloud." + *a->sync->account() + ".document.%";

    // The suite is a plain SQLite file; triggers make it refuse the document's rows, and only them.
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open((env.root() / "a.sqlite").c_str(), &file), SQLITE_OK);
    const std::string refuse = "CREATE TRIGGER refuseInsert BEFORE INSERT ON preferences WHEN NEW.key LIKE '" + rows +
                               "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                               "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON preferences WHEN NEW.key LIKE '" +
                               rows + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    ASSERT_EQ(sqlite3_exec(file, refuse.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    auto list = a->activeLibrary();
    a->userSaves({renamed(list[0], "Office")});
    settle();
    EXPECT_EQ(a->sync->errorMessage(),
              "Tallimo could not save your latest change. It is kept and saved once it can be while Tallimo is "
              "running; contact support if this continues.");
    EXPECT_EQ(a->sync->statusTitle(), "Changes not saved yet");
    EXPECT_EQ(a->sync->statusSymbolName(), "exclamationmark.icloud");
    // What the file holds, through a connection of its own.
    const auto storedName = [&] {
        const auto file = PreferencesSuite::open((env.root() / "a.sqlite").string());
        return SyncedLibraryStore::storedDocument(*file, a->sync->account()).activeConnections()[0].name;
    };
    EXPECT_EQ(a->sync->document().activeConnections()[0].name, "Office");
    EXPECT_EQ(storedName(), "Work");
    enable(*b);
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Work"}));

    // A Sync Now that has to store the document fails the same way, and is told so.
    a->userSaves({renamed(list[0], "Studio")});
    bool done = false;
    a->sync->syncNow([&] { done = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
    settle();
    EXPECT_EQ(a->sync->statusTitle(), "Changes not saved yet");
    EXPECT_EQ(storedName(), "Work");
    EXPECT_EQ(a->sync->document().activeConnections()[0].name, "Studio");
    syncNow(*b);
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Work"}));

    ASSERT_EQ(sqlite3_exec(file, "DROP TRIGGER refuseInsert; DROP TRIGGER refuseUpdate;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(file);
    a->userSaves({renamed(list[0], "Home")});
    syncNow(*a);
    EXPECT_FALSE(a->sync->errorMessage());
    EXPECT_EQ(a->sync->statusTitle(), "Synced");
    const auto stored = SyncedLibraryStore::storedDocument(*a->defaults, a->sync->account());
    ASSERT_EQ(stored.activeConnections().size(), 1u);
    EXPECT_EQ(stored.activeConnections()[0].name, "Home");
    EXPECT_EQ(stored.pendingCount(), 0u);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Home"}));
    syncNow(*b);
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Home"}));
}

// One computer over the real credential store, whose keyring a test can latch shut: the controller
// is called on this thread, as the application calls it on the GUI thread.
class KeyringOffTheMainThread : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualMainQueue queue;
    FakeClock clock;
    std::shared_ptr<InMemoryCloudDatabase> db = std::make_shared<InMemoryCloudDatabase>();
    std::shared_ptr<PreferencesSuite> defaults = PreferencesSuite::shared();
    std::unique_ptr<CloudConnectionSyncController> sync;
    // Each phase the controller published, in order, without repeats.
    std::vector<std::string> phases;

    KeyringOffTheMainThread() {
        defaults->setString(CloudConnectionSyncController::kSyncFolderKey, "/sync");
        CloudConnectionSyncController::Options options;
        options.defaults = defaults;
        options.pollSeconds = 0;
        options.reloadAllTimelines = [] {};
        options.makeDatabase = [db = db](const std::string&, const std::string&) -> std::shared_ptr<CloudDatabase> {
            return db;
        };
        sync = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(options));
        sync->changed.connect([this](CloudConnectionSyncController::Property) {
            if (sync && (phases.empty() || phases.back() != sync->phase())) phases.push_back(sync->phase());
        });
    }
    ~KeyringOffTheMainThread() override {
        sync.reset();
        BackgroundWriter::shared().drain();
        queue.drain();
    }

    std::shared_ptr<LatchedKeychain> latchKeyring() {
        auto keychain = std::make_shared<LatchedKeychain>(env.keychain());
        useKeychainBackend(keychain);
        return keychain;
    }
    bool queueTurns() {
        bool turned = false;
        queue.post([&] { turned = true; });
        queue.drain();
        return turned;
    }
    void settle() { ASSERT_TRUE(testing::drainUntilSyncSettled(queue, *sync, 60)); }
    std::optional<AccountConnectionRecord> synced(const Uuid& id) const {
        for (const auto& record : sync->document().activeConnections())
            if (record.id == id) return record;
        return std::nullopt;
    }
};

TEST_F(KeyringOffTheMainThread, StatusChecksCopiesAndIdentitiesWaitForTheKeyringWhileTheQueueTurns) {
    auto work = makeConnection("Work", 10, "deepseek");
    auto editor = makeConnection("Editor", 20, "cursor");
    ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-work"}, work.oauthCredentialKey());
    ConnectionSecrets::saveCredential(CursorCredentials{"token", "refresh", Date{2000000000}, "user-7"},
                                      editor.oauthCredentialKey());
    defaults->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({work, editor}));

    // Switching on copies the local library's credentials: the copy waits for the keyring.
    auto keyring = latchKeyring();
    bool enabled = false;
    sync->enable(true, [&] { enabled = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return sync->phase() == "Copying local connections…"; }));
    EXPECT_TRUE(queueTurns());
    sync->refreshStatus();  // off still: nothing to count
    sync->syncNow();        // busy: returns at once
    EXPECT_TRUE(queueTurns());
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(sync->isBusy());
    EXPECT_FALSE(sync->enabled());
    EXPECT_FALSE(defaults->string(kActiveCloudAccountKey)) << "the local library stays active until the copy lands";

    keyring->open();
    ASSERT_TRUE(queue.drainUntil([&] { return enabled; }));
    settle();
    EXPECT_EQ(keyring->mainThreadCalls(), 0);
    ASSERT_TRUE(sync->enabled());
    const auto account = *sync->account();
    const auto editorCopy = synced(editor.id);
    ASSERT_TRUE(editorCopy);
    EXPECT_EQ(editorCopy->accountIdentity, "user-7") << "read from the keyring on the writer";
    EXPECT_EQ(editorCopy->cloudAccount, account);
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(synced(work.id)->oauthCredentialKey()));
    EXPECT_EQ(sync->waitingForCredentials(), 0);
    EXPECT_EQ(sync->statusTitle(), "Synced");
    const auto copying = std::find(phases.begin(), phases.end(), "Copying local connections…");
    const auto upToDate = std::find(phases.begin(), phases.end(), "Connections are up to date");
    EXPECT_LT(copying, upToDate) << "the copy landed before the upload settled";
    EXPECT_NE(upToDate, phases.end());

    // The cloud copy of Work loses its credentials (a refresh says so); a new connection arrives
    // from the catalog with its credentials stored but no identity on the record.
    ConnectionSecrets::deleteCredentials(*synced(work.id));
    auto added = makeConnection("Added", 30, "cursor");
    added.cloudAccount = account;
    ConnectionSecrets::saveCredential(CursorCredentials{"token", "refresh", Date{2000000000}, "user-9"},
                                      added.oauthCredentialKey());
    keyring = latchKeyring();
    sync->refreshStatus();
    auto library = sync->document().activeConnections();
    library.push_back(added);
    ASSERT_TRUE(sync->libraryStore());
    sync->libraryStore()->store(library, false, {});
    EXPECT_TRUE(queueTurns());
    EXPECT_TRUE(synced(added.id)) << "the record itself is staged at once";
    EXPECT_EQ(sync->waitingForCredentials(), 0) << "the count waits for a refresh or the keyring";
    EXPECT_FALSE(synced(added.id)->accountIdentity);

    keyring->open();
    sync->credentialsMissing(*synced(work.id));
    bool synchronised = false;
    sync->syncNow([&] { synchronised = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return synchronised; }));
    settle();
    EXPECT_EQ(keyring->mainThreadCalls(), 0);
    EXPECT_EQ(sync->waitingForCredentials(), 1);
    EXPECT_EQ(sync->statusTitle(), "Sign-in details not synced yet");
    EXPECT_EQ(synced(added.id)->accountIdentity, "user-9");
    EXPECT_EQ(sync->pendingCount(), 0);
}

TEST_F(KeyringOffTheMainThread, ACopyThatFindsNoCredentialsKeepsWhatItStagedAndFinishesNextTime) {
    const auto work = makeConnection("Work", 10, "deepseek");
    const auto lost = makeConnection("Lost", 20, "deepseek");
    ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-work"}, work.oauthCredentialKey());
    defaults->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({work, lost}));
    bool finished = false;
    sync->enable(true, [&] { finished = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return finished; }));
    settle();
    EXPECT_FALSE(sync->enabled());
    EXPECT_EQ(sync->errorMessage(),
              std::optional<std::string>("Login credentials are unavailable. Unlock this device and try again. The "
                                         "connection whose credentials could not be copied is “Lost”: reconnect or "
                                         "disconnect it, then switch sync on again."))
        << "a key the keyring does not give is the user's to mend, and the user hears which";
    EXPECT_TRUE(synced(work.id)) << "what was staged before the failure stays";
    EXPECT_FALSE(synced(lost.id));
    EXPECT_FALSE(sync->document().migratedLocal);

    ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-lost"}, lost.oauthCredentialKey());
    finished = false;
    sync->enable(true, [&] { finished = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return finished; }));
    settle();
    EXPECT_TRUE(sync->enabled());
    EXPECT_FALSE(sync->errorMessage());
    EXPECT_TRUE(synced(lost.id));
    EXPECT_TRUE(sync->document().migratedLocal);
}

TEST_F(KeyringOffTheMainThread, AControllerDestroyedWhileItsKeyringWorkWaitsIsLeftAlone) {
    auto work = makeConnection("Work", 10, "deepseek");
    ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-work"}, work.oauthCredentialKey());
    defaults->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({work}));
    auto keyring = latchKeyring();
    bool enabled = false;
    sync->enable(true, [&] { enabled = true; });
    ASSERT_TRUE(queue.drainUntil([&] { return sync->phase() == "Copying local connections…"; }));

    sync.reset();
    keyring->open();
    BackgroundWriter::shared().drain();
    queue.drain();  // the copy's outcome is dropped, not applied to a controller that is gone
    EXPECT_FALSE(enabled);
    EXPECT_EQ(keyring->mainThreadCalls(), 0);
    EXPECT_FALSE(defaults->string(kActiveCloudAccountKey));
}

}  // namespace
}  // namespace tallimo
