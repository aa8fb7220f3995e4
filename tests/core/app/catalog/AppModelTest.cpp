/*
 * Tests AppModel through its public calls, with a fake clock, a main queue that runs when drained,
 * and fetches that pass through a Gate. A test first stores its library and preferences, then
 * calls makeModel, since the model reads them when it is built. settleFirstPass runs the loop up
 * to its first sleep, and tick moves it on by one wake-up. Worker jobs report back through the
 * queue, so a test has to drain it before it looks at results. The gates count calls, and
 * published_ records the announced properties in order.
 */
#include "core/app/catalog/AppModel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Error.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using Property = AppModel::Property;
using Strings = std::vector<std::string>;

// Stands in for the sync controller and counts the calls the tests ask about. syncNow completes
// before it returns, so a started sync never leaves work pending.
class FakeSyncController final : public ConnectionSyncController {
public:
    int pauses = 0;
    int syncs = 0;
    void libraryDidChange(const std::vector<AccountConnectionRecord>&) override {}
    void pauseForDemoMode() override { ++pauses; }
    void refreshStatus() override {}
    void syncNow(std::function<void()> done) override {
        ++syncs;
        if (done) done();
    }
};

// Counts the calls of a worker-thread job and holds them while closed; a stop request ends the wait.
class Gate {
public:
    // Affects calls that reach pass afterwards; a job that has already gone through is not called
    // back. Tests close the gate before they start the refresh they want to hold.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Notified after the lock is released, so a woken worker can take the mutex at once.
        changed_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits in real time, for at most five seconds, and returns false when that runs out. The
    // count is the total since the fixture was made, so a second refresh of one connection is
    // awaited with 2, not 1.
    bool waitForCalls(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
    }
    // The call is counted before it waits, so a test can learn that a job has started while the
    // gate still holds it there.
    void pass(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return open_; });
        // Checked even when the gate is open, so a cancelled job ends with CancelledError and does
        // not return a result.
        if (stop.stop_requested()) throw CancelledError();
    }

private:
    mutable std::mutex mutex_;
    // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
    // no such overload.
    std::condition_variable_any changed_;
    bool open_ = true;
    int calls_ = 0;
};

ConnectionUsageSnapshot snapshotWith(std::optional<double> weekly, std::optional<double> session = std::nullopt) {
    ConnectionUsageSnapshot snapshot;
    snapshot.weeklyUsedPercent = weekly;
    snapshot.sessionUsedPercent = session;
    return snapshot;
}

// Wraps the texts as a stored list. An empty input gives an empty list, which the model treats
// differently from an absent key.
PreferenceValue stringArray(const Strings& strings) {
    PreferenceArray array;
    for (const auto& text : strings) array.push_back(PreferenceValue{text});
    return PreferenceValue{array};
}

class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = PreferencesSuite::standard();
        ASSERT_TRUE(defaults_);
    }

    // Writes one connection for each service, in the order given, and returns the records so that
    // tests can compare against them. The position is part of the name: codex and claude become
    // "codex 1" and "claude 2", which keeps two connections of one service apart.
    std::vector<AccountConnectionRecord> storeLibrary(const Strings& services) {
        std::vector<AccountConnectionRecord> records;
        for (const auto& raw : services) {
            AccountConnectionRecord record;
            record.id = Uuid::random();
            record.providerRaw = raw;
            record.name = raw + " " + std::to_string(records.size() + 1);
            record.createdAt = clock_.now();
            records.push_back(record);
        }
        testing::storeLibrary(records);
        return records;
    }

    fs::path dataFolder() const { return environment_.root() / "data" / "tallimo"; }

    // Builds a model whose catalog and profile store run their jobs through the two gates. It can
    // be called repeatedly in a test; the gates, clock, queue and stored preferences carry over
    // from one model to the next.
    AppModel& makeModel(std::shared_ptr<PreferencesSuite> defaults) {
        // The old model goes first, so its loop is no longer running when the sleeps are counted
        // for the new one.
        model_.reset();
        auto sync = std::make_unique<FakeSyncController>();
        // The catalog takes ownership below. This pointer is for looking at the counters and is
        // valid for as long as the model that owns the catalog.
        sync_ = sync.get();
        ConnectionCatalog::Options options;
        options.fetch = [this](const AccountConnectionRecord&, std::stop_token stop) {
            fetches_.pass(stop);
            return snapshotWith(12);
        };
        options.cloudSync = std::move(sync);
        options.reloadTimelines = [](const std::string&) {};
        options.now = [this] { return clock_.now(); };
        auto catalog = std::make_unique<ConnectionCatalog>(queue_, std::move(options));
        auto tokens = std::make_unique<TokensProfileStore>(
            defaults, std::nullopt, nullptr, queue_,
            [this](const std::string&, TokensProfilePeriod, std::stop_token stop) -> TokensProfile {
                // Every load that gets through the gate fails with notFound. The tests look at
                // when a load starts and ends, not at a profile.
                profileLoads_.pass(stop);
                throw TokensProfileError(TokensProfileError::Case::notFound);
            },
            [](const std::string&) {});
        // Read before the model exists, because its loop may begin to sleep as soon as the queue
        // is drained; settleFirstPass waits for the count to pass this value.
        sleepsBeforeModel_ = clock_.sleepsBegun();
        model_ = std::make_unique<AppModel>(
            AppModel::Dependencies{queue_, clock_, std::move(catalog), std::move(tokens),
                                   TokensProfileStore::makeDemo(PreferencesSuite::standard(), queue_, clock_), defaults,
                                   dataFolder(), startsLoop_});
        // Connected after construction, so anything announced while the model was being built is
        // not in published_.
        model_->changed.connect([this](Property property) { published_.push_back(property); });
        return *model_;
    }
    AppModel& makeModel() { return makeModel(defaults_); }

    void settle() {
        // An ASSERT in a helper leaves the helper and not the test, so the test body goes on after
        // a failure here.
        ASSERT_TRUE(queue_.drainUntil([this] { return !model_->isRefreshing(); }));
    }
    // Runs the loop's first pass, posted at construction unless refreshing is on demand only, and
    // the refresh it starts, until the loop sleeps for the first time.
    void settleFirstPass() {
        ASSERT_TRUE(queue_.drainUntil([this] { return clock_.sleepsBegun() > sleepsBeforeModel_; }));
        settle();
    }
    // Lets the sleeping loop wake after one tick and runs the pass that follows, if one was due (a
    // tick with nothing due posts nothing), until the loop sleeps again.
    void tick() {
        // The loop must be asleep before the clock moves, otherwise the advance would come before
        // the sleep it is meant to end.
        ASSERT_TRUE(clock_.waitForSleepers(1));
        const int sleeps = clock_.sleepsBegun();
        clock_.advance(AppModel::kLoopTickSeconds);
        // A higher sleep count shows that the loop has woken, done any refresh that was due and
        // gone back to sleep.
        ASSERT_TRUE(queue_.drainUntil([&] { return clock_.sleepsBegun() > sleeps; }));
        settle();
    }

    // Members are destroyed in reverse order, so the environment, declared first, outlasts the
    // clock, the queue and the model that work inside it.
    testing::TestEnvironment environment_;
    testing::FakeClock clock_;
    int sleepsBeforeModel_ = 0;
    // A test that wants the loop held back sets this before it calls makeModel, where it is read.
    bool startsLoop_ = true;
    testing::ManualMainQueue queue_;
    Gate fetches_;
    Gate profileLoads_;
    std::shared_ptr<PreferencesSuite> defaults_;
    FakeSyncController* sync_ = nullptr;
    std::vector<Property> published_;
    std::unique_ptr<AppModel> model_;  // last: goes first, before what it uses
};

// --- the refresh loop ---

TEST_F(AppModelTest, FirstPassRefreshesAtOnceThenEveryIntervalOnThirtySecondTicks) {
    // Two connections make two fetches per refresh, so the counts go 2, 2, 4, 4: the first pass,
    // 30 s, 60 s, and 90 s, which is 30 s after the second refresh.
    storeLibrary({"codex", "claude"});
    defaults_->setInteger(kMacRefreshIntervalSecondsKey, 60);
    auto& model = makeModel();
    const Date start = clock_.now();

    settleFirstPass();
    EXPECT_EQ(fetches_.calls(), 2);
    EXPECT_EQ(model.lastRefresh(), start);
    EXPECT_EQ(profileLoads_.calls(), 0);  // no leaderboard user linked
    EXPECT_EQ(sync_->syncs, 0);

    tick();  // 30 s: not yet due
    EXPECT_EQ(fetches_.calls(), 2);
    tick();  // 60 s: due
    EXPECT_EQ(fetches_.calls(), 4);
    EXPECT_EQ(model.lastRefresh(), start.adding(60));
    tick();
    EXPECT_EQ(fetches_.calls(), 4);
    EXPECT_EQ(sync_->syncs, 0);  // automatic refreshes never start a sync
}

// The app shows its window first: the loop it leaves for later starts when asked, once.
TEST_F(AppModelTest, ALoopLeftForLaterStartsWhenAskedAndOnlyOnce) {
    storeLibrary({"codex", "claude"});
    startsLoop_ = false;
    auto& model = makeModel();
    // Draining shows that construction posted no first pass: nothing is fetched and no sleep has
    // begun.
    queue_.drain();
    EXPECT_EQ(fetches_.calls(), 0);
    EXPECT_FALSE(model.lastRefresh().has_value());
    EXPECT_EQ(clock_.sleepsBegun(), sleepsBeforeModel_);

    model.startRefreshLoop();
    model.startRefreshLoop();
    settleFirstPass();
    EXPECT_EQ(fetches_.calls(), 2);
    // Waits until the loop is asleep before counting, so the exact count below is not taken too
    // early.
    ASSERT_TRUE(clock_.waitForSleepers(1));
    EXPECT_EQ(clock_.sleeperCount(), 1) << "a second call started a second loop";
}

TEST_F(AppModelTest, NextAutomaticRefreshIsTimedFromTheEndOfThePrevious) {
    storeLibrary({"codex"});
    defaults_->setInteger(kMacRefreshIntervalSecondsKey, 60);
    // Closed before the model is built, so the very first fetch is held and the refresh can be
    // made to last.
    fetches_.close();
    auto& model = makeModel();
    const Date start = clock_.now();
    // Runs the first pass, which starts the refresh; waitForCalls then confirms that the worker
    // has reached the gate.
    ASSERT_TRUE(queue_.drainWhenPosted());
    ASSERT_TRUE(fetches_.waitForCalls(1));
    EXPECT_TRUE(model.isRefreshing());

    clock_.advance(20);  // the refresh takes 20 s; the loop waits for it before it sleeps
    fetches_.open();
    // Returns when the refresh is over, which may be before the loop sleeps again. The tick that
    // follows waits for the sleeper itself.
    settle();
    EXPECT_EQ(model.lastRefresh(), start.adding(20));

    tick();  // 50 s: 30 s after the end
    tick();  // 80 s: 60 s after the end
    EXPECT_EQ(fetches_.calls(), 2);
    EXPECT_EQ(model.lastRefresh(), start.adding(80));
}

// One stored preference and the interval in seconds the model should report. An empty stored value
// means that the key is absent.
struct IntervalCase {
    const char* name;
    std::optional<PreferenceValue> stored;
    std::int64_t expected;
};

// Just 0, 60, 300 and 900 stored as integers are taken as they are. Anything else reads as 300,
// including 60 stored as a string or as a double, so the type matters as well as the number.
TEST_F(AppModelTest, StoredIntervalIsNormalisedButNotWrittenBack) {
    storeLibrary({"codex"});
    const std::vector<IntervalCase> cases = {
        {"on demand", PreferenceValue{std::int64_t{0}}, 0},
        {"one minute", PreferenceValue{std::int64_t{60}}, 60},
        {"fifteen minutes", PreferenceValue{std::int64_t{900}}, 900},
        {"five minutes", PreferenceValue{std::int64_t{300}}, 300},
        {"another number", PreferenceValue{std::int64_t{120}}, 300},
        {"negative", PreferenceValue{std::int64_t{-5}}, 300},
        {"a string", PreferenceValue{std::string("60")}, 300},
        {"a double", PreferenceValue{60.0}, 300},
        {"absent", std::nullopt, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            defaults_->set(kMacRefreshIntervalSecondsKey, *c.stored);
        } else {
            // The cases share one suite, so the value left by the case before has to go.
            defaults_->remove(kMacRefreshIntervalSecondsKey);
        }
        // The gate keeps counting across the models built in this loop, so each case compares with
        // the count at its start.
        const int before = fetches_.calls();
        auto& model = makeModel();
        EXPECT_EQ(model.refreshInterval(), c.expected);
        settleFirstPass();
        // The first pass refreshes at once unless refreshing is on demand only.
        EXPECT_EQ(fetches_.calls() - before, c.expected == 0 ? 0 : 1);
        // Compares optionals, so the last case also checks that a missing key was not filled in
        // with the default.
        EXPECT_EQ(defaults_->value(kMacRefreshIntervalSecondsKey), c.stored);
        model_.reset();
    }
}

// With an interval of 0 the loop still runs and sleeps but starts nothing. Requests work as usual:
// two of them make two fetches, and the forced one alone starts a sync.
TEST_F(AppModelTest, OnDemandIntervalNeverRefreshesByItselfButRequestsDo) {
    storeLibrary({"codex"});
    defaults_->setInteger(kMacRefreshIntervalSecondsKey, 0);
    auto& model = makeModel();
    settleFirstPass();
    tick();
    tick();
    EXPECT_EQ(fetches_.calls(), 0);
    EXPECT_FALSE(model.lastRefresh());

    model.refresh(false);
    settle();
    EXPECT_EQ(fetches_.calls(), 1);
    model.refresh(true);
    settle();
    queue_.drain();
    EXPECT_EQ(fetches_.calls(), 2);
    EXPECT_EQ(sync_->syncs, 1);
}

// The interval is read again at each wake-up. After 90 s the old 900 is not yet due; with 60 set,
// the tick at 120 s finds the refresh overdue and runs it.
TEST_F(AppModelTest, ChangedIntervalIsStoredAsGivenAndUsedFromTheNextTick) {
    storeLibrary({"codex"});
    defaults_->setInteger(kMacRefreshIntervalSecondsKey, 900);
    auto& model = makeModel();
    settleFirstPass();
    for (int i = 0; i < 3; ++i) tick();  // 90 s after the refresh
    EXPECT_EQ(fetches_.calls(), 1);

    model.setRefreshInterval(60);
    EXPECT_EQ(defaults_->integer(kMacRefreshIntervalSecondsKey), 60);
    tick();
    EXPECT_EQ(fetches_.calls(), 2);

    // No range test on assignment: a negative interval is kept and stops automatic refreshes.
    model.setRefreshInterval(-5);
    EXPECT_EQ(model.refreshInterval(), -5);
    EXPECT_EQ(defaults_->integer(kMacRefreshIntervalSecondsKey), -5);
    // Four ticks are 120 s, twice the interval that was in force before, so a refresh still timed
    // by it would show in the count.
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(fetches_.calls(), 2);
}

TEST_F(AppModelTest, RequestsDuringARefreshAreDroppedAndStartNoSync) {
    storeLibrary({"codex"});
    // Holds the first refresh open, so both requests below arrive while it is under way.
    fetches_.close();
    auto& model = makeModel();
    ASSERT_TRUE(queue_.drainWhenPosted());  // the first pass: an unforced refresh
    ASSERT_TRUE(fetches_.waitForCalls(1));
    ASSERT_TRUE(model.isRefreshing());

    int dropped = 0;
    model.refresh(true, [&] { ++dropped; });
    model.refresh(false, [&] { ++dropped; });
    // Checked before the queue is drained: a dropped request calls its completion inside refresh
    // itself, so a caller waiting for it is not left hanging.
    EXPECT_EQ(dropped, 2);  // returned at once
    queue_.drain();
    EXPECT_EQ(sync_->syncs, 0);

    fetches_.open();
    settle();
    // Drained once more after the refresh has ended, to show that the dropped requests were not
    // kept for later.
    queue_.drain();
    EXPECT_EQ(fetches_.calls(), 1);
    EXPECT_EQ(sync_->syncs, 0);

    // Once it has ended, a forced request runs and starts the sync.
    model.refresh(true);
    settle();
    queue_.drain();
    EXPECT_EQ(fetches_.calls(), 2);
    EXPECT_EQ(sync_->syncs, 1);
}

TEST_F(AppModelTest, ARefreshEndsWhenBothTheConnectionsAndTheProfileHave) {
    storeLibrary({"codex"});
    defaults_->setString(kTokensProfileUsernameKey, "coder1");
    // On demand only, so the loop adds no refresh of its own to the announcements recorded below.
    defaults_->setInteger(kMacRefreshIntervalSecondsKey, 0);
    auto& model = makeModel();
    settleFirstPass();
    published_.clear();

    // Holds the profile load while the connections go through, which separates the two halves of
    // the refresh.
    profileLoads_.close();
    clock_.advance(7);
    bool done = false;
    std::optional<Date> lastRefreshAtDone;
    // The completion runs once the refresh is fully recorded: it already sees the new lastRefresh
    // and isRefreshing back at false.
    model.refresh(false, [&] {
        done = true;
        lastRefreshAtDone = model.lastRefresh();
        EXPECT_FALSE(model.isRefreshing());
    });
    ASSERT_TRUE(profileLoads_.waitForCalls(1));
    // The catalog's half is over when no connection is listed as refreshing; the model must still
    // report a refresh after that.
    ASSERT_TRUE(queue_.drainUntil([&] { return model.catalog().refreshingIDs().empty(); }));
    EXPECT_EQ(fetches_.calls(), 1);
    EXPECT_TRUE(model.isRefreshing());  // the profile is still loading
    EXPECT_FALSE(done);

    profileLoads_.open();
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(lastRefreshAtDone, clock_.now());
    // The first entry is the start and the last the end. lastRefresh is announced between them, so
    // an observer that reacts to the end finds the new date in place.
    EXPECT_EQ(published_,
              (std::vector<Property>{Property::isRefreshing, Property::lastRefresh, Property::isRefreshing}));
    EXPECT_TRUE(model.tokensProfile().error());  // the profile store recorded its own failure
}

// The library is empty, so the profile is the whole refresh. Its load fails with notFound, and
// lastRefresh is set all the same.
TEST_F(AppModelTest, WithoutConnectionsARefreshStillReloadsTheProfile) {
    defaults_->setString(kTokensProfileUsernameKey, "coder1");
    auto& model = makeModel();
    settleFirstPass();
    EXPECT_EQ(profileLoads_.calls(), 1);
    EXPECT_EQ(fetches_.calls(), 0);
    EXPECT_EQ(model.lastRefresh(), clock_.now());
}

// Destroys the model at three points of the loop. The gate's count runs on through the blocks: 1
// after the first, still 1 after the second, 2 in the third.
TEST_F(AppModelTest, DestroyingTheModelEndsTheLoop) {
    storeLibrary({"codex"});
    {
        SCOPED_TRACE("while the loop sleeps");
        makeModel();
        settleFirstPass();
        ASSERT_TRUE(clock_.waitForSleepers(1));
        // What the refresh left to the writer (the saved snapshot, the widget export) answers on the
        // main queue; on a busy machine that answer can still be on its way.
        BackgroundWriter::shared().drain();
        queue_.drain();
        model_.reset();
        // The destructor has to wake and end the sleeping loop; a sleeper left behind would go on
        // using a model that no longer exists.
        EXPECT_EQ(clock_.sleeperCount(), 0);
        // An hour is far beyond the default interval of 300 s, so a surviving loop would post a
        // pass and drain would not return 0.
        clock_.advance(3600);
        EXPECT_EQ(queue_.drain(), 0);
        EXPECT_EQ(fetches_.calls(), 1);
    }
    {
        SCOPED_TRACE("before its first pass ran");
        makeModel();
        model_.reset();
        queue_.drain();  // the posted pass finds the model gone
        EXPECT_EQ(fetches_.calls(), 1);
    }
    {
        SCOPED_TRACE("during a refresh");
        fetches_.close();
        makeModel();
        ASSERT_TRUE(queue_.drainWhenPosted());
        // The second call overall: the first came from the block that let the loop sleep.
        ASSERT_TRUE(fetches_.waitForCalls(2));
        model_.reset();  // stops the waiting loop and the refresh under way
        queue_.drain();
        EXPECT_EQ(clock_.sleeperCount(), 0);
    }
}

// --- demo mode ---

TEST_F(AppModelTest, EnteringDemoModePausesSyncClosesTheSheetAndStopsRefreshes) {
    // The sheet and the receipt request are set first, so the test can see demo mode clear them.
    storeLibrary({"codex"});
    auto& model = makeModel();
    settleFirstPass();
    const auto lastRefresh = model.lastRefresh();
    model.presentConnectSheet(UsageProvider::claude);
    EXPECT_TRUE(model.isConnectPresented());
    EXPECT_EQ(model.connectingProvider(), UsageProvider::claude);
    model.setReceiptPrintRequest(TokensReceiptSnapshot{Uuid::random()});
    // Sets the clock apart from the model's construction, so demoDate can match now() only if the
    // assignment below took it.
    clock_.advance(10);

    published_.clear();
    model.setIsDemoMode(true);
    EXPECT_TRUE(sync_->isDemoMode);
    EXPECT_EQ(sync_->pauses, 1);
    EXPECT_FALSE(model.isConnectPresented());
    EXPECT_FALSE(model.receiptPrintRequest());
    EXPECT_EQ(model.demoDate(), clock_.now());
    // The order is fixed too: the mode is announced first and the sheet last, so an observer of
    // the later changes already sees demo mode on.
    EXPECT_EQ(published_, (std::vector<Property>{Property::isDemoMode, Property::demoDate,
                                                 Property::receiptPrintRequest, Property::isConnectPresented}));

    // Every request returns at once; nothing moves.
    int returned = 0;
    model.refresh(true, [&] { ++returned; });
    model.refresh(false, [&] { ++returned; });
    // As during a refresh, the completions are called before refresh returns, even for the forced
    // request.
    EXPECT_EQ(returned, 2);
    EXPECT_FALSE(model.isRefreshing());
    queue_.drain();
    EXPECT_EQ(model.lastRefresh(), lastRefresh);
    EXPECT_EQ(fetches_.calls(), 1);
    EXPECT_EQ(sync_->syncs, 0);

    // Ignored as a whole in demo mode: the sheet stays closed and the provider chosen earlier is
    // kept.
    model.presentConnectSheet(UsageProvider::grok);
    EXPECT_FALSE(model.isConnectPresented());
    EXPECT_EQ(model.connectingProvider(), UsageProvider::claude);

    model.setIsDemoMode(true);  // the controller already knows
    EXPECT_EQ(sync_->pauses, 1);
}

TEST_F(AppModelTest, LeavingDemoModeRefreshesAtOnce) {
    storeLibrary({"codex"});
    auto& model = makeModel();
    settleFirstPass();
    model.setIsDemoMode(true);
    queue_.drain();

    // The controller is told that demo mode is off but not asked to pause again, so the count
    // stays at 1.
    model.setIsDemoMode(false);
    EXPECT_FALSE(sync_->isDemoMode);
    EXPECT_EQ(sync_->pauses, 1);
    // The refresh runs as a task of its own, after the assignment has returned.
    EXPECT_FALSE(model.isRefreshing());
    // Moves the clock before the posted refresh runs, so its date differs from that of the first
    // pass.
    clock_.advance(5);
    // Waits for the second fetch as well, because isRefreshing is still false here and would end
    // the wait at once by itself.
    ASSERT_TRUE(queue_.drainUntil([&] { return fetches_.calls() == 2 && !model.isRefreshing(); }));
    EXPECT_EQ(model.lastRefresh(), clock_.now());
    EXPECT_EQ(sync_->syncs, 0);
}

// The mode is already off, yet the assignment runs its full course: a new demoDate, the receipt
// request cleared and a refresh started. A shortcut for equal values would break this.
TEST_F(AppModelTest, AssigningTheSameDemoModeStillResetsAndRefreshes) {
    storeLibrary({"codex"});
    auto& model = makeModel();
    settleFirstPass();
    model.presentConnectSheet(UsageProvider::kimi);
    model.setReceiptPrintRequest(TokensReceiptSnapshot{Uuid::random()});
    clock_.advance(10);  // well inside the interval

    model.setIsDemoMode(false);
    EXPECT_EQ(model.demoDate(), clock_.now());
    EXPECT_FALSE(model.receiptPrintRequest());
    EXPECT_TRUE(model.isConnectPresented());  // only entering demo mode closes the sheet
    EXPECT_EQ(sync_->pauses, 0);
    // The default interval is 300 s and 10 s have passed, so the second fetch comes from the
    // assignment and not from the loop.
    ASSERT_TRUE(queue_.drainUntil([&] { return fetches_.calls() == 2 && !model.isRefreshing(); }));
}

// --- the status item's connection ---

TEST_F(AppModelTest, MenuBarConnectionFallsBackToTheFirstWithoutRewritingTheChoice) {
    // Three connections of different services, so falling back to the first cannot be mistaken for
    // finding the last or the middle one.
    const auto records = storeLibrary({"codex", "claude", "grok"});
    {
        SCOPED_TRACE("nothing chosen");
        auto& model = makeModel();
        EXPECT_EQ(model.menuBarConnection(), records[0]);
        // The fallback is worked out on reading and not stored, so a later change of the first
        // connection is followed.
        EXPECT_FALSE(defaults_->value(kMacMenuBarConnectionIDKey));
        model.setMenuBarConnectionID(records[2].id);
        EXPECT_EQ(model.menuBarConnection(), records[2]);
        EXPECT_EQ(defaults_->string(kMacMenuBarConnectionIDKey), records[2].id.uuidString());
        // Clearing the choice removes the key instead of storing an empty text.
        model.setMenuBarConnectionID(std::nullopt);
        EXPECT_FALSE(defaults_->value(kMacMenuBarConnectionIDKey));
        model_.reset();
    }
    {
        SCOPED_TRACE("a stored choice, in any letter case");
        // The model writes the id in the form uuidString gives but accepts lower case on reading.
        defaults_->setString(kMacMenuBarConnectionIDKey, records[1].id.lowercaseString());
        auto& model = makeModel();
        EXPECT_EQ(model.menuBarConnectionID(), records[1].id);
        EXPECT_EQ(model.menuBarConnection(), records[1]);
        model_.reset();
    }
    const std::vector<std::pair<const char*, std::string>> unusable = {
        {"a removed connection", Uuid::random().uuidString()},
        {"not a UUID", "menu-bar"},
    };
    for (const auto& [name, stored] : unusable) {
        SCOPED_TRACE(name);
        defaults_->setString(kMacMenuBarConnectionIDKey, stored);
        auto& model = makeModel();
        EXPECT_EQ(model.menuBarConnection(), records[0]);
        // An unusable choice stays stored while the first connection is shown in its place.
        EXPECT_EQ(defaults_->string(kMacMenuBarConnectionIDKey), stored);
        model_.reset();
    }
}

// The same choice is looked up in whichever list is current: the demo connections in demo mode,
// the library otherwise.
TEST_F(AppModelTest, MenuBarConnectionInDemoModeAndWithoutConnections) {
    auto& model = makeModel();
    EXPECT_FALSE(model.menuBarConnection());

    const auto& demo = ConnectionCatalog::demoConnections();
    ASSERT_GE(demo.size(), 3u);
    model.setIsDemoMode(true);
    EXPECT_EQ(model.menuBarConnection(), demo[0]);
    model.setMenuBarConnectionID(demo[2].id);
    EXPECT_EQ(model.menuBarConnection(), demo[2]);
    model.setIsDemoMode(false);
    // The chosen id still names a demo connection, but the library is empty, so there is neither a
    // match nor a first one to fall back to.
    EXPECT_FALSE(model.menuBarConnection());
}

// --- requests to the main window ---

TEST_F(AppModelTest, EachRequestClearsOnlyItsRivals) {
    // Showing usage clears the account and settings requests, and showing either of those clears
    // usage. Account and settings leave each other alone.
    auto& model = makeModel();
    const Uuid connection = Uuid::random();

    model.showSettings();
    // Kept for comparison: a repeated request must differ from the one before even when it asks
    // for the same thing, or an observer comparing values would miss it.
    const auto settings = model.settingsRequest();
    ASSERT_TRUE(settings);
    model.showAccount(connection);
    ASSERT_TRUE(model.accountRequest());
    EXPECT_EQ(model.accountRequest()->connectionID, connection);
    EXPECT_EQ(model.settingsRequest(), settings);  // showing an account keeps the settings request

    const auto firstAccount = model.accountRequest();
    model.showAccount(connection);
    EXPECT_NE(model.accountRequest(), firstAccount);  // asking again is a change
    EXPECT_EQ(model.accountRequest()->connectionID, connection);

    model.showUsage();
    EXPECT_FALSE(model.accountRequest());
    EXPECT_FALSE(model.settingsRequest());
    ASSERT_TRUE(model.usageRequest());

    model.showAccount(connection);
    EXPECT_FALSE(model.usageRequest());
    model.showUsage();
    model.showSettings();
    EXPECT_FALSE(model.usageRequest());
    EXPECT_TRUE(model.settingsRequest());
    EXPECT_NE(model.settingsRequest(), settings);

    model.showAccount(connection);
    published_.clear();
    model.showSettings();
    EXPECT_TRUE(model.accountRequest());  // showing settings keeps the account request
    // The usage request was already empty, and clearing it is announced all the same, before the
    // new settings request.
    EXPECT_EQ(published_, (std::vector<Property>{Property::usageRequest, Property::settingsRequest}));
}

TEST_F(AppModelTest, ConnectSheetFollowsTheWindowAndEveryAssignmentIsAnnounced) {
    auto& model = makeModel();
    model.presentConnectSheet(UsageProvider::deepseek);
    EXPECT_TRUE(model.isConnectPresented());
    EXPECT_EQ(model.connectingProvider(), UsageProvider::deepseek);
    published_.clear();
    model.setIsConnectPresented(false);  // the sheet was closed
    model.setIsConnectPresented(false);
    // The second call changes nothing and is still announced, so two assignments give two entries.
    EXPECT_EQ(published_, (std::vector<Property>{Property::isConnectPresented, Property::isConnectPresented}));
}

// --- the status item's metrics ---

struct StoredChoiceCase {
    const char* name;
    // The complete set of keys for the case; a key left out is removed before the model is built.
    std::map<std::string, PreferenceValue> stored;
    std::vector<ClaudeMenuBarMetric> claude;
    std::vector<CursorMenuBarMetric> cursor;
};

TEST_F(AppModelTest, ReadsTheStoredClaudeAndCursorChoices) {
    using C = ClaudeMenuBarMetric;
    using U = CursorMenuBarMetric;
    // A list with one integer among its strings. It is rejected whole, so the valid "session" in
    // it is not picked up.
    PreferenceArray mixed{PreferenceValue{std::string("session")}, PreferenceValue{std::int64_t{1}}};
    const std::vector<StoredChoiceCase> cases = {
        {"nothing stored", {}, {C::weekly}, {U::automatic}},
        {"legacy single values",
         {{kMacClaudeMenuBarMetricLegacyKey, PreferenceValue{std::string("session")}},
          {kMacCursorMenuBarMetricLegacyKey, PreferenceValue{std::string("api")}}},
         {C::session},
         {U::api}},
        {"lists win over legacy values",
         {{kMacClaudeMenuBarMetricsKey, stringArray({"fable", "fable", "weekly", "session"})},
          {kMacClaudeMenuBarMetricLegacyKey, PreferenceValue{std::string("session")}},
          {kMacCursorMenuBarMetricsKey, stringArray({"grokBot", "auto", "api"})}},
         {C::fable, C::weekly},
         {U::grokBot, U::automatic}},
        {"empty lists show nothing",
         {{kMacClaudeMenuBarMetricsKey, stringArray({})}, {kMacCursorMenuBarMetricsKey, stringArray({})}},
         {},
         {}},
        {"unrecognised entries only",
         {{kMacClaudeMenuBarMetricsKey, stringArray({"hourly"})}},
         {C::weekly},
         {U::automatic}},
        {"a list that is not all strings counts as absent",
         {{kMacClaudeMenuBarMetricsKey, PreferenceValue{mixed}},
          {kMacClaudeMenuBarMetricLegacyKey, PreferenceValue{std::string("fable")}}},
         {C::fable},
         {U::automatic}},
        {"values of the wrong type count as absent",
         {{kMacClaudeMenuBarMetricsKey, PreferenceValue{std::string("session")}},
          {kMacCursorMenuBarMetricLegacyKey, PreferenceValue{true}}},
         {C::weekly},
         {U::automatic}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four keys are cleared because the cases share one suite; a list left from an earlier
        // case would win over this one's legacy value.
        for (const char* key : {kMacClaudeMenuBarMetricsKey, kMacClaudeMenuBarMetricLegacyKey,
                                kMacCursorMenuBarMetricsKey, kMacCursorMenuBarMetricLegacyKey}) {
            defaults_->remove(key);
        }
        for (const auto& [key, value] : c.stored) defaults_->set(key, value);
        auto& model = makeModel();
        // A stored list loses its duplicates and is cut to two: fable, fable, weekly, session
        // becomes fable and weekly. An empty list is a choice and stays empty, while a list with
        // no recognised entry falls back to weekly.
        EXPECT_EQ(model.claudeMenuBarMetrics().metrics, c.claude);
        EXPECT_EQ(model.cursorMenuBarMetrics().metrics, c.cursor);
        // Derived selections are not written back, and legacy keys are never touched.
        for (const auto& [key, value] : c.stored) EXPECT_EQ(defaults_->value(key), value) << key;
        // Equal counts show that reading the choices, including the defaults and those taken from
        // legacy keys, added no key of its own.
        EXPECT_EQ(defaults_->keys().size(), c.stored.size());
        model_.reset();
    }
}

// The choices for the window services share one dictionary, keyed by service. In the good one, glm
// keeps its order, kimi's empty list shows nothing, and codex, which is not in it, falls back to
// weekly.
TEST_F(AppModelTest, WindowChoicesWithOneBadEntryAreIgnoredAsAWhole) {
    using W = WindowMenuBarMetric;
    const auto snapshot = snapshotWith(40, 10);
    PreferenceDictionary good{{"glm", stringArray({"mcp", "session"})}, {"kimi", stringArray({})}};
    defaults_->set(kMacWindowMenuBarMetricsKey, PreferenceValue{good});
    {
        auto& model = makeModel();
        EXPECT_EQ(model.windowMenuBarMetrics(UsageProvider::glm, snapshot).metrics, (std::vector{W::mcp, W::session}));
        EXPECT_TRUE(model.windowMenuBarMetrics(UsageProvider::kimi, snapshot).metrics.empty());
        EXPECT_EQ(model.windowMenuBarMetrics(UsageProvider::codex, snapshot).metrics, std::vector{W::weekly});
        model_.reset();
    }
    PreferenceDictionary bad = good;
    // A plain string where a list belongs. This one entry makes the model ignore the whole
    // dictionary.
    bad.emplace("codex", PreferenceValue{std::string("weekly")});
    defaults_->set(kMacWindowMenuBarMetricsKey, PreferenceValue{bad});
    auto& model = makeModel();
    EXPECT_TRUE(model.windowMenuBarMetricValues().empty());
    // The valid glm entry is lost too, so glm falls back to weekly, the first metric the snapshot
    // offers.
    EXPECT_EQ(model.windowMenuBarMetrics(UsageProvider::glm, snapshot).metrics, std::vector{W::weekly});
    // The dictionary is ignored on reading but left in the preferences as it was.
    EXPECT_EQ(defaults_->value(kMacWindowMenuBarMetricsKey), PreferenceValue{bad});
}

struct WindowFallbackCase {
    UsageProvider provider;
    ConnectionUsageSnapshot snapshot;
    WindowMenuBarMetric expected;
};

// Nothing is stored, so each result is a fallback. Codex with a weekly and a session figure gives
// weekly, with a session figure alone gives session, and with an empty snapshot gives the
// service's own default.
TEST_F(AppModelTest, WindowFallbackIsTheFirstOfferedMetricElseTheServiceDefault) {
    using W = WindowMenuBarMetric;
    using P = UsageProvider;
    const std::vector<WindowFallbackCase> cases = {
        {P::codex, snapshotWith(30, 5), W::weekly},
        {P::codex, snapshotWith(std::nullopt, 5), W::session},
        {P::codex, {}, W::weekly},
        {P::kimi, {}, W::weekly},
        {P::grok, {}, W::weekly},
        {P::antigravity, {}, W::geminiSession},
        {P::glm, {}, W::session},
        {P::minimax, {}, W::session},
    };
    auto& model = makeModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.provider)));
        EXPECT_EQ(model.windowMenuBarMetrics(c.provider, c.snapshot).metrics, std::vector{c.expected});
    }
}

// Reads a stored list back as text. An absent key gives an empty result, and an element that is
// not a string throws and fails the test.
Strings storedStrings(const PreferencesSuite& defaults, const char* key) {
    Strings strings;
    for (const auto& element : defaults.array(key).value_or(PreferenceArray{})) {
        strings.push_back(std::get<std::string>(element.value));
    }
    return strings;
}

TEST_F(AppModelTest, ClaudeTogglesOnTheShownConnection) {
    using C = ClaudeMenuBarMetric;
    // Claude comes first, so it is the shown connection without having been chosen.
    const auto records = storeLibrary({"claude", "codex"});
    auto& model = makeModel();
    const struct {
        C metric;
        std::vector<C> after;
    } steps[] = {
        {C::session, {C::weekly, C::session}},
        {C::fable, {C::weekly, C::session}},  // a third changes nothing
        {C::weekly, {C::session}},
        {C::session, {}},
        {C::fable, {C::fable}},
    };
    // The steps build on one another, starting from the default of weekly alone. Toggling a
    // selected metric removes it, even the last one, and toggling another adds it while fewer than
    // two are selected.
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(rawValue(step.metric)));
        model.toggleClaudeMenuBarMetric(step.metric, records[0].id);
        EXPECT_EQ(model.claudeMenuBarMetrics().metrics, step.after);
        EXPECT_EQ(storedStrings(*defaults_, kMacClaudeMenuBarMetricsKey),
                  MenuBarMetricSelection<C>(step.after).rawValues());
        // A toggle stores the connection as well, so a connection shown by fallback becomes an
        // explicit choice.
        EXPECT_EQ(defaults_->string(kMacMenuBarConnectionIDKey), records[0].id.uuidString());
    }
}

TEST_F(AppModelTest, ATogglePickedOnAnotherConnectionMovesTheStatusItemThere) {
    using C = ClaudeMenuBarMetric;
    using U = CursorMenuBarMetric;
    const auto records = storeLibrary({"codex", "claude", "claude", "cursor"});
    defaults_->set(kMacClaudeMenuBarMetricsKey, stringArray({"weekly", "session"}));
    auto& model = makeModel();
    ASSERT_EQ(model.menuBarConnection(), records[0]);

    // Weekly is already selected, so on the shown connection this would remove it. Picked on
    // another connection it becomes the sole metric instead, and the status item moves there.
    model.toggleClaudeMenuBarMetric(C::weekly, records[2].id);
    EXPECT_EQ(model.claudeMenuBarMetrics().metrics, std::vector{C::weekly});
    EXPECT_EQ(model.menuBarConnectionID(), records[2].id);
    EXPECT_EQ(model.menuBarConnection(), records[2]);

    model.toggleClaudeMenuBarMetric(C::fable, records[2].id);  // now the shown one
    EXPECT_EQ(model.claudeMenuBarMetrics().metrics, (std::vector{C::weekly, C::fable}));

    // The move works across services too: the cursor selection starts again with api alone, and
    // the claude one is left as it was.
    model.toggleCursorMenuBarMetric(U::api, records[3].id);
    EXPECT_EQ(model.cursorMenuBarMetrics().metrics, std::vector{U::api});
    EXPECT_EQ(storedStrings(*defaults_, kMacCursorMenuBarMetricsKey), Strings{"api"});
    EXPECT_EQ(defaults_->string(kMacMenuBarConnectionIDKey), records[3].id.uuidString());
    model.toggleCursorMenuBarMetric(U::grokBot, records[3].id);
    EXPECT_EQ(model.cursorMenuBarMetrics().metrics, (std::vector{U::api, U::grokBot}));
    EXPECT_EQ(model.claudeMenuBarMetrics().metrics, (std::vector{C::weekly, C::fable}));  // untouched
}

TEST_F(AppModelTest, WindowTogglesStoreTheWholeDictionary) {
    using W = WindowMenuBarMetric;
    const auto records = storeLibrary({"glm", "kimi"});
    PreferenceDictionary stored{{"codex", stringArray({"session"})}};
    // An entry for a service with no connection in the library, to see that storing another
    // service's choice keeps it.
    defaults_->set(kMacWindowMenuBarMetricsKey, PreferenceValue{stored});
    auto& model = makeModel();
    const auto glmSnapshot = snapshotWith(std::nullopt);  // offers nothing: the fallback is session

    // Toggled on the shown connection, so mcp is added to the fallback: session becomes session
    // and mcp.
    model.toggleWindowMenuBarMetric(W::mcp, records[0].id, UsageProvider::glm, glmSnapshot);
    EXPECT_EQ(model.windowMenuBarMetrics(UsageProvider::glm, glmSnapshot).metrics, (std::vector{W::session, W::mcp}));
    const PreferenceDictionary expected{{"codex", stringArray({"session"})}, {"glm", stringArray({"session", "mcp"})}};
    EXPECT_EQ(defaults_->value(kMacWindowMenuBarMetricsKey), PreferenceValue{expected});
    EXPECT_EQ(defaults_->string(kMacMenuBarConnectionIDKey), records[0].id.uuidString());

    // Another connection: the status item moves and starts afresh with that metric.
    model.toggleWindowMenuBarMetric(W::monthly, records[1].id, UsageProvider::kimi, snapshotWith(20));
    // On the connection already shown, the weekly figure in the snapshot would have given weekly
    // and monthly. Moving to a new one leaves monthly alone.
    EXPECT_EQ(model.windowMenuBarMetricValues().at("kimi"), Strings{"monthly"});
    EXPECT_EQ(model.windowMenuBarMetricValues().at("glm"), (Strings{"session", "mcp"}));
    EXPECT_EQ(model.menuBarConnection(), records[1]);
}

// --- retired data ---

TEST_F(AppModelTest, RetiredKeysAndTheRetiredFolderAreRemoved) {
    // The values are set to true, but the test is about the keys being removed, whatever they
    // hold.
    const Strings retired = {"codexUsage.folderBookmark.v1",    "grokUsage.folderBookmark.v1",
                             "claudeUsage.folderBookmark.v1",   "kimiUsage.folderBookmark.v1",
                             "opencodeUsage.folderBookmark.v1", "codexUsage.importPaused",
                             "cursorUsage.enabled.v1"};
    for (const auto& key : retired) defaults_->setBoolean(key, true);
    // A legacy key is not a retired one: it is still read for the metric choice and has to survive
    // the removal.
    defaults_->setString(kMacClaudeMenuBarMetricLegacyKey, "session");

    // The retired folder, with a link inside that leads out of the data folder.
    const auto outside = environment_.root() / "outside";
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep" / "file.txt") << "not ours";
    const auto retiredFolder = dataFolder() / "TokenUsage";
    fs::create_directories(retiredFolder / "nested");
    std::ofstream(retiredFolder / "nested" / "usage.json") << "{}";
    fs::create_directory_symlink(outside, retiredFolder / "nested" / "link");
    // Together with the directory link above, this checks that links are removed as links and that
    // nothing behind them is deleted.
    fs::create_symlink(outside / "keep" / "file.txt", retiredFolder / "file-link");
    // Shares the retired folder's name as a prefix, so a removal that matched by prefix would take
    // it too.
    const auto sibling = dataFolder() / "TokenUsageOther";
    fs::create_directories(sibling);

    // The queue is not drained afterwards, so the removal must be complete when the constructor
    // returns.
    makeModel();
    for (const auto& key : retired) EXPECT_FALSE(defaults_->value(key)) << key;
    EXPECT_EQ(defaults_->string(kMacClaudeMenuBarMetricLegacyKey), "session");
    // symlink_status looks at the path itself without following a link, so a link left dangling
    // would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(retiredFolder)));
    EXPECT_TRUE(fs::exists(outside / "keep" / "file.txt"));
    EXPECT_TRUE(fs::is_directory(sibling));
}

// Here the retired folder's own path is the link. Removing it must not reach into the folder it
// points to.
TEST_F(AppModelTest, ARetiredFolderThatIsALinkLosesOnlyTheLink) {
    const auto outside = environment_.root() / "elsewhere";
    fs::create_directories(outside / "TokenUsage");
    std::ofstream(outside / "TokenUsage" / "data.json") << "{}";
    fs::create_directories(dataFolder());
    fs::create_directory_symlink(outside / "TokenUsage", dataFolder() / "TokenUsage");

    makeModel();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dataFolder() / "TokenUsage")));
    EXPECT_TRUE(fs::exists(outside / "TokenUsage" / "data.json"));
}

TEST_F(AppModelTest, WorksWithoutDataFolderOrPreferences) {
    // These two go into the standard suite as markers. The model gets no suite at all, so it must
    // neither read the 60 nor remove the retired key.
    defaults_->setInteger(kMacRefreshIntervalSecondsKey, 60);
    defaults_->setBoolean("codexUsage.importPaused", true);
    const auto records = storeLibrary({"claude"});
    auto sync = std::make_unique<FakeSyncController>();
    ConnectionCatalog::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) { return ConnectionUsageSnapshot{}; };
    options.cloudSync = std::move(sync);
    options.reloadTimelines = [](const std::string&) {};
    options.now = [this] { return clock_.now(); };
    // Built by hand, because makeModel passes a data folder and its argument for the preferences
    // also goes to the profile store. The loop setting is left at its default, and the first pass
    // runs below.
    model_ = std::make_unique<AppModel>(AppModel::Dependencies{
        queue_, clock_, std::make_unique<ConnectionCatalog>(queue_, std::move(options)),
        std::make_unique<TokensProfileStore>(nullptr, std::nullopt, nullptr, queue_),
        TokensProfileStore::makeDemo(PreferencesSuite::standard(), queue_, clock_), nullptr, std::nullopt});
    auto& model = *model_;
    // 300 is the default; 60 would mean that the model had found the standard suite by itself.
    EXPECT_EQ(model.refreshInterval(), 300);
    EXPECT_EQ(model.claudeMenuBarMetrics().metrics, std::vector{ClaudeMenuBarMetric::weekly});
    // Without preferences the choices are kept in memory, so the toggle and the chosen connection
    // still hold for this model.
    model.toggleClaudeMenuBarMetric(ClaudeMenuBarMetric::session, records[0].id);
    model.setRefreshInterval(900);
    EXPECT_EQ(model.claudeMenuBarMetrics().metrics,
              (std::vector{ClaudeMenuBarMetric::weekly, ClaudeMenuBarMetric::session}));
    EXPECT_EQ(model.menuBarConnectionID(), records[0].id);
    settleFirstPass();
    EXPECT_TRUE(model.lastRefresh());
    // The standard suite on disk was never touched.
    EXPECT_EQ(defaults_->integer(kMacRefreshIntervalSecondsKey), 60);
    EXPECT_TRUE(defaults_->boolean("codexUsage.importPaused"));
    EXPECT_FALSE(defaults_->value(kMacClaudeMenuBarMetricsKey));
}

// Needs no model, so it makes its own environment instead of using the fixture; the environment
// must exist before the default folder is asked for.
TEST(AppModelDefaultsTest, DataFolderIsTheParentOfTheContainer) {
    testing::TestEnvironment environment;
    EXPECT_EQ(AppModel::defaultDataFolder(), environment.root() / "data" / "tallimo");
}

}  // namespace
}  // namespace tallimo
