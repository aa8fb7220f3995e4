#include "core/platform/WorkerJobs.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Error.h"
#include "core/platform/Keychain.h"
#include "core/platform/Tasks.h"
#include "core/platform/Timer.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::kHangGuard;
using testing::kHangGuardSeconds;
using testing::ManualMainQueue;
using testing::TestEnvironment;
using testing::waitForState;

bool logged(const std::string& text) {
    for (const auto& line : TestEnvironment::logLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(WorkerJobsTest, ResultsArriveOnTheMainQueueOnlyWhileTheOwnerLives) {
    ManualMainQueue queue;
    std::vector<std::string> delivered;
    {
        WorkerJobs jobs(queue);
        jobs.run([](std::stop_token) { return std::string("first"); },
                 [&](std::string result) { delivered.push_back(result); });
        ASSERT_TRUE(queue.drainUntil([&] { return !delivered.empty(); }, kHangGuardSeconds));
        EXPECT_EQ(jobs.running(), 0u);  // the delivered job was joined

        jobs.post([&] { delivered.push_back("posted"); });
        queue.drain();
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "posted"}));

    // A result (or a post) that reaches the queue after its owner went away is dropped.
    auto jobs = std::make_unique<WorkerJobs>(queue);
    std::atomic<bool> finished = false;
    jobs->run(
        [&](std::stop_token) {
            finished = true;
            return 1;
        },
        [&](int) { delivered.push_back("late"); });
    jobs->post([&] { delivered.push_back("late post"); });
    jobs.reset();  // joins
    EXPECT_TRUE(finished);
    queue.drain();
    EXPECT_EQ(delivered.size(), 2u);
}

TEST(WorkerJobsTest, DestroyingStopsAJobThatWaits) {
    ManualMainQueue queue;
    FakeClock clock;
    std::optional<bool> cancelled;
    {
        WorkerJobs jobs(queue);
        jobs.run(
            [&](std::stop_token stop) {
                try {
                    clock.sleepFor(3600, stop);
                    cancelled = false;
                } catch (const CancelledError&) {
                    cancelled = true;
                }
                return 0;
            },
            [](int) {});
        ASSERT_TRUE(clock.waitForSleepers(1));
    }
    EXPECT_EQ(cancelled, true);
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST(WorkerJobsTest, OneJobStopsAloneAndStillReportsAndItsPostsEndWithTheSet) {
    ManualMainQueue queue;
    FakeClock clock;
    std::vector<std::string> delivered;
    auto jobs = std::make_unique<WorkerJobs>(queue);
    const auto waiter = [&](std::string name) {
        return [&clock, poster = jobs->poster(), &delivered, name](std::stop_token stop) {
            poster.post([&delivered, name] { delivered.push_back(name + " started"); });
            try {
                clock.sleepFor(3600, stop);
            } catch (const CancelledError&) {
                return name + " stopped";
            }
            return name + " woke";
        };
    };
    const auto first = jobs->run(waiter("first"), [&](std::string result) { delivered.push_back(result); });
    jobs->run(waiter("second"), [&](std::string result) { delivered.push_back(result); });
    ASSERT_TRUE(clock.waitForSleepers(2));
    jobs->requestStop(first);
    ASSERT_TRUE(queue.drainUntil([&] { return delivered.size() == 3; }, kHangGuardSeconds));
    EXPECT_EQ(delivered.back(), "first stopped");
    EXPECT_EQ(jobs->running(), 1u);  // the other job still waits
    jobs->requestStop(first);        // a delivered job is no longer known

    // A post made by a job after its set has gone is dropped.
    const WorkerJobs::Poster late = jobs->poster();
    jobs.reset();
    late.post([&] { delivered.push_back("late"); });
    queue.drain();
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (std::vector<std::string>{"first started", "first stopped", "second started"}));
}

// A job that sits in a call which ignores its stop token (a keyring waiting for its unlock
// prompt, a D-Bus call) until the test opens it.
struct StuckCall {
    std::latch entered{1};
    std::latch open{1};
    void sit() {
        entered.count_down();
        open.wait();
    }
};

// A keyring whose removals sit in `call`.
class StuckKeychain final : public KeychainBackend {
public:
    explicit StuckKeychain(StuckCall& call) : call_(call) {}
    std::optional<Bytes> copyMatching(const KeychainQuery&) override { return std::nullopt; }
    KeychainStatus update(const KeychainQuery&, const Bytes&) override { return KeychainStatus::itemNotFound; }
    KeychainStatus add(const KeychainQuery&, const Bytes&, bool) override { return KeychainStatus::success; }
    KeychainStatus remove(const KeychainQuery&) override {
        call_.sit();
        return KeychainStatus::success;
    }

private:
    StuckCall& call_;
};

// Far enough off that only a hang reaches it, never a slow machine.
std::chrono::steady_clock::time_point hangGuard() { return std::chrono::steady_clock::now() + kHangGuard; }

TEST(WorkerJobsTest, ADetachingSetGoesAtOnceAndItsStuckJobLaterTouchesNothingOfItsOwner) {
    ManualMainQueue queue;
    StuckCall call;
    auto held = std::make_shared<int>(0);  // what the job owns
    // What the owner's callbacks reach; freed right after the owner, while the job still sits.
    auto ownerState = std::make_unique<std::vector<std::string>>();
    auto jobs = std::make_unique<WorkerJobs>(queue, WorkerJobs::Ending::detach);
    jobs->run(
        [&call, held, poster = jobs->poster()](std::stop_token) {
            call.sit();
            poster.post([] { ADD_FAILURE() << "a post after the owner went"; });
            return std::string("late");
        },
        [state = ownerState.get()](std::string result) { state->push_back(result); });
    ASSERT_TRUE(testing::downWithinHangGuard(call.entered)) << "hang guard: the call was never made";

    // The job sits until its call opens below: had the owner's end waited for it, this would hang.
    jobs.reset();
    ownerState.reset();
    EXPECT_EQ(WorkerThreads::shared().running(), 1u) << "the job is still accounted for";

    call.open.count_down();
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(hangGuard()));
    EXPECT_EQ(queue.pending(), 0u) << "neither the result nor the post reached the queue";
    EXPECT_EQ(held.use_count(), 1) << "the job's own state went with its thread";
}

TEST(WorkerJobsTest, ADetachingSetStillDeliversWhileItsOwnerLives) {
    ManualMainQueue queue;
    WorkerJobs jobs(queue, WorkerJobs::Ending::detach);
    std::vector<std::string> delivered;
    jobs.run([](std::stop_token) { return std::string("answer"); },
             [&](std::string result) { delivered.push_back(result); });
    ASSERT_TRUE(queue.drainUntil([&] { return !delivered.empty(); }, kHangGuardSeconds));
    EXPECT_EQ(delivered, std::vector<std::string>{"answer"});
    EXPECT_EQ(jobs.running(), 0u);

    // Stopped by hand, it takes new jobs again; the stopped one's answer is dropped.
    StuckCall call;
    jobs.run(
        [&call](std::stop_token) {
            call.sit();
            return std::string("stopped");
        },
        [&](std::string result) { delivered.push_back(result); });
    ASSERT_TRUE(testing::downWithinHangGuard(call.entered)) << "hang guard: the call was never made";
    jobs.stopAll();
    call.open.count_down();
    jobs.run([](std::stop_token) { return std::string("after"); },
             [&](std::string result) { delivered.push_back(result); });
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(hangGuard()));
    queue.drain();
    EXPECT_EQ(delivered, (std::vector<std::string>{"answer", "after"}));
}

// Holds jobs until the test lets them go, and counts how many sit in it at once.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++inside_;
        most_ = std::max(most_, inside_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --inside_;
    }
    /// False when `count` jobs never sat in it at once; it then lets them all go, so nothing hangs.
    bool waitForInside(int count) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, kHangGuard, [&] { return inside_ == count; })) return true;
        open_ = true;
        changed_.notify_all();
        return false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int most_ = 0;
    bool open_ = false;
};

TEST(WorkerThreadsTest, RefreshAfterRefreshRunsOnTheSameFewPoolThreads) {
    // Thirteen connections refreshing side by side, many times over: the jobs of every round meet
    // (they run at once), yet all of them together ran on no more threads than the pool holds.
    // Thread ids of the kernel are not reused soon, so a thread per job would show as many ids.
    constexpr int kConnections = 13;
    ManualMainQueue queue;
    WorkerJobs jobs(queue);
    std::mutex mutex;
    std::set<pid_t> threads;
    for (int round = 0; round < 20; ++round) {
        Gate gate;
        int delivered = 0;
        for (int i = 0; i < kConnections; ++i) {
            jobs.run(
                [&](std::stop_token) {
                    {
                        std::lock_guard lock(mutex);
                        threads.insert(::gettid());
                    }
                    gate.pass();
                    return 0;
                },
                [&](int) { ++delivered; });
        }
        ASSERT_TRUE(gate.waitForInside(kConnections)) << "round " << round;
        gate.open();
        ASSERT_TRUE(queue.drainUntil([&] { return delivered == kConnections; }, kHangGuardSeconds))
            << "round " << round;
    }
    EXPECT_LE(threads.size(), WorkerThreads::kPoolSize);
    EXPECT_LE(WorkerThreads::shared().poolThreads(), WorkerThreads::kPoolSize);
}

TEST(WorkerThreadsTest, JobsBeyondThePoolWaitTheirTurnAndStillStopAndReport) {
    constexpr int kPool = static_cast<int>(WorkerThreads::kPoolSize);
    ManualMainQueue queue;
    auto jobs = std::make_unique<WorkerJobs>(queue);
    Gate gate;
    std::vector<std::string> delivered;
    for (int i = 0; i < kPool; ++i) {
        jobs->run(
            [&gate](std::stop_token) {
                gate.pass();
                return std::string("held");
            },
            [&](std::string result) { delivered.push_back(result); });
    }
    // One more waits for a thread; stopped while it waits, it still runs (and sees the stop) once
    // a thread frees up.
    const auto waiting =
        jobs->run([](std::stop_token stop) { return std::string(stop.stop_requested() ? "stopped" : "ran"); },
                  [&](std::string result) { delivered.push_back(result); });
    ASSERT_TRUE(gate.waitForInside(kPool));
    EXPECT_EQ(WorkerThreads::shared().running(), WorkerThreads::kPoolSize + 1);
    jobs->requestStop(waiting);
    gate.open();
    ASSERT_TRUE(queue.drainUntil([&] { return delivered.size() == WorkerThreads::kPoolSize + 1; }, kHangGuardSeconds));
    EXPECT_EQ(gate.most(), kPool) << "no more jobs ran at once than the pool has threads";
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "stopped"), 1);

    // Jobs still waiting for a thread when quitting stops everything end with the rest.
    Gate blocked;
    std::atomic<int> sawStop = 0;
    for (int i = 0; i < kPool + 3; ++i) {
        jobs->run(
            [&](std::stop_token stop) {
                if (!stop.stop_requested()) blocked.pass();
                if (stop.stop_requested()) ++sawStop;
                return 0;
            },
            [](int) {});
    }
    ASSERT_TRUE(blocked.waitForInside(kPool));
    WorkerThreads::shared().requestStopAll();
    blocked.open();
    jobs.reset();
    EXPECT_TRUE(WorkerThreads::shared().waitUntil(hangGuard()));
    EXPECT_EQ(sawStop.load(), kPool + 3);
}

TEST(WorkerThreadsTest, QuittingStopsJobsStoresQueuedAndHeldBackWritesAndWaitsOnlyUntilItsLimit) {
    using namespace std::chrono_literals;
    TestEnvironment env;
    auto& threads = WorkerThreads::shared();
    ASSERT_EQ(threads.running(), 0u);

    // A job that watches its token ends when quitting asks it to; a queued write lands too.
    std::atomic<bool> wasStopped = false;
    threads.start([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        wasStopped = true;
    });
    std::atomic<bool> written = false;
    BackgroundWriter::shared().post([&] { written = true; });
    EXPECT_TRUE(finishWorkersAtQuit(kHangGuard));
    EXPECT_TRUE(written);
    EXPECT_TRUE(wasStopped);
    EXPECT_EQ(threads.running(), 0u);

    // A write held past the limit (a disk that answers slowly), and one queued behind it: quitting
    // ends at its limit and says what it leaves; the writes still land afterwards in a process
    // that goes on.
    {
        StuckCall call;
        std::atomic<bool> behind = false;
        BackgroundWriter::shared().post([&call] { call.sit(); });
        BackgroundWriter::shared().post([&behind] { behind = true; });
        ASSERT_TRUE(testing::downWithinHangGuard(call.entered)) << "hang guard: the call was never made";
        EXPECT_FALSE(finishWorkersAtQuit(0ms));
        EXPECT_FALSE(behind);
        EXPECT_TRUE(logged("Quitting without 2 queued writes"));
        call.open.count_down();
        BackgroundWriter::shared().drain();
        EXPECT_TRUE(behind);
    }

    // A job stuck where no stop reaches, and a write whose keyring call is not answered (its unlock
    // prompt): quitting gives up on each at its limit. Any write that reaches the keyring is one
    // quitting may give up on; it says nothing about it when posted.
    struct Case {
        const char* name;
        std::function<void(StuckCall&)> start;
    };
    const KeychainQuery query{"service", "account", "group", false};
    for (const auto& c :
         {Case{"a stuck job",
               [](StuckCall& call) { WorkerThreads::shared().start([&call](std::stop_token) { call.sit(); }); }},
          Case{"a write in the keyring", [&](StuckCall& call) {
                   useKeychainBackend(std::make_shared<StuckKeychain>(call));
                   BackgroundWriter::shared().post([query] { keychainBackend().remove(query); });
               }}}) {
        StuckCall call;
        c.start(call);
        ASSERT_TRUE(testing::downWithinHangGuard(call.entered)) << "hang guard: the call was never made";
        EXPECT_FALSE(finishWorkersAtQuit(0ms)) << c.name;
        call.open.count_down();
        EXPECT_TRUE(finishWorkersAtQuit(kHangGuard)) << c.name;
    }
}

TEST(TimerTest, FiresOnTheMainQueueOnceItsTimeHasPassedOnTheClock) {
    ManualMainQueue queue;
    FakeClock clock;
    Timer timer(clock, queue);
    int fired = 0;
    timer.start(30, [&] { ++fired; });
    EXPECT_TRUE(timer.isPending());
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(29);
    queue.drain();
    EXPECT_EQ(fired, 0);
    clock.advance(1);
    ASSERT_TRUE(queue.drainUntil([&] { return fired == 1; }, kHangGuardSeconds));
    EXPECT_FALSE(timer.isPending());

    // Re-armed from its own action, it repeats.
    std::function<void()> tick = [&] {
        ++fired;
        timer.start(10, tick);
    };
    timer.start(10, tick);
    for (int expected = 2; expected <= 4; ++expected) {
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(10);
        ASSERT_TRUE(queue.drainUntil([&] { return fired == expected; }, kHangGuardSeconds));
    }
    timer.cancel();
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST(TimerTest, CancelledReplacedOrDestroyedTimersNeverFire) {
    ManualMainQueue queue;
    FakeClock clock;
    std::vector<std::string> fired;
    {
        Timer timer(clock, queue);
        timer.start(5, [&] { fired.push_back("cancelled"); });
        ASSERT_TRUE(clock.waitForSleepers(1));
        timer.cancel();
        EXPECT_FALSE(timer.isPending());

        timer.start(5, [&] { fired.push_back("replaced"); });
        timer.start(5, [&] { fired.push_back("replacement"); });
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(5);
        ASSERT_TRUE(queue.drainUntil([&] { return !fired.empty(); }, kHangGuardSeconds));

        // Its time has come, but the timer is cancelled before the main queue runs the action.
        timer.start(5, [&] { fired.push_back("due but cancelled"); });
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(5);
        while (queue.pending() == 0) std::this_thread::yield();
        timer.cancel();
        queue.drain();

        timer.start(5, [&] { fired.push_back("destroyed"); });
        ASSERT_TRUE(clock.waitForSleepers(1));
    }
    EXPECT_EQ(clock.sleeperCount(), 0);
    clock.advance(5);
    queue.drain();
    EXPECT_EQ(fired, (std::vector<std::string>{"replacement"}));
}

}  // namespace
}  // namespace tallimo
