/*
 * Checks the test doubles for time and for the main queue, which other tests need to be exact. The
 * clock tests put a sleeper on another thread, wait until it is counted as asleep and then move
 * time or request a stop. The queue tests post work, partly from worker threads, and drain it on
 * the test's own thread, which plays the main thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/platform/Error.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ManualMainQueue.h"

namespace tallimo::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
    FakeClock clock(Date{1000});
    EXPECT_EQ(clock.now(), Date{1000});
    auto sleeper = std::async(std::launch::async, [&] { clock.sleepFor(30, {}); });
    // Without this wait, time could advance before the sleep begins, and its deadline would then
    // be counted from the later time.
    ASSERT_TRUE(clock.waitForSleepers(1));

    // The deadline is 1000 + 30 = 1030, so at 1029 the sleeper must still be waiting.
    clock.advance(29);
    // A sleeper leaves the count only once it has woken for good.
    EXPECT_EQ(clock.sleeperCount(), 1);

    clock.advance(1);
    sleeper.get();
    EXPECT_EQ(clock.sleeperCount(), 0);
    EXPECT_EQ(clock.now(), Date{1030});

    // set() moves time as well, and zero-second sleeps never block.
    auto second = std::async(std::launch::async, [&] { clock.sleepFor(60, {}); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.set(Date{5000});
    second.get();
    clock.sleepFor(0, {});
}

TEST(FakeClockTest, StopWakesASleeperWithCancelledError) {
    FakeClock clock;
    std::stop_source stop;
    auto sleeper = std::async(std::launch::async, [&] { clock.sleepFor(3600, stop.get_token()); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    stop.request_stop();
    EXPECT_THROW(sleeper.get(), CancelledError);
    EXPECT_EQ(clock.sleeperCount(), 0);

    EXPECT_THROW(clock.sleepFor(1, stop.get_token()), CancelledError);  // already stopped
    // The count stays at 1 from the first sleep.
    EXPECT_EQ(clock.sleepsBegun(), 1) << "a stopped sleep does not begin";
    EXPECT_FALSE(clock.waitForSleepers(1, 0.05));  // the wait's own time-out, with nobody asleep
}

TEST(ManualMainQueueTest, WorkRunsOnlyWhenDrainedIncludingWhatItPosts) {
    ManualMainQueue queue;
    std::vector<int> order;
    queue.post([&] {
        // Work posted while draining goes behind what is already queued, so 3 follows 2, and the
        // same drain runs it and counts it.
        order.push_back(1);
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    EXPECT_EQ(queue.pending(), 2u);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_EQ(queue.drain(), 0);
}

TEST(ManualMainQueueTest, DrainingWaitsForWorkersAndTimesOut) {
    ManualMainQueue queue;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::jthread worker([&] {
        std::this_thread::sleep_for(20ms);  // most likely posts while the drain below waits
        queue.post([&] { ranOn = std::this_thread::get_id(); });
    });
    EXPECT_TRUE(queue.drainWhenPosted(kHangGuardSeconds));
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_FALSE(queue.drainWhenPosted(0.05));

    std::atomic<bool> done{false};
    // Needs no atomic: the posted work that changes it runs on the draining thread.
    int posts = 0;
    std::jthread poster([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(5ms);
            queue.post([&] { ++posts; });
        }
        std::this_thread::sleep_for(5ms);
        done = true;  // turns true without a post
    });
    // The condition has to be looked at again even when no post arrives, because done turns true
    // after the last one. Checking pending() as well makes sure all three posts have run.
    EXPECT_TRUE(queue.drainUntil([&] { return done && queue.pending() == 0; }, kHangGuardSeconds));
    EXPECT_EQ(posts, 3);
    EXPECT_FALSE(queue.drainUntil([] { return false; }, 0.05));
}

}  // namespace
}  // namespace tallimo::testing
