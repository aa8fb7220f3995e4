#include "core/platform/WorkerJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/Timer.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ManualMainQueue.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::ManualMainQueue;

TEST(WorkerJobsTest, ResultsArriveOnTheMainQueueOnlyWhileTheOwnerLives) {
    ManualMainQueue queue;
    std::vector<std::string> delivered;
    {
        WorkerJobs jobs(queue);
        jobs.run([](std::stop_token) { return std::string("first"); },
                 [&](std::string result) { delivered.push_back(result); });
        ASSERT_TRUE(queue.drainUntil([&] { return !delivered.empty(); }));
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
    ASSERT_TRUE(queue.drainUntil([&] { return delivered.size() == 3; }));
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
    ASSERT_TRUE(queue.drainUntil([&] { return fired == 1; }));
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
        ASSERT_TRUE(queue.drainUntil([&] { return fired == expected; }));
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
        ASSERT_TRUE(queue.drainUntil([&] { return !fired.empty(); }));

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
