#include "core/platform/Tasks.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/platform/Clock.h"
#include "core/platform/Error.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"

namespace tallimo {
namespace {

using namespace std::chrono_literals;

// Waits until `count` parties arrived; false when they never all came (a guard against a hang, not a
// bound on how long it may take).
class Rendezvous {
public:
    explicit Rendezvous(int count) : remaining_(count) {}
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        if (--remaining_ == 0) all_.notify_all();
        return all_.wait_for(lock, testing::kHangGuard, [this] { return remaining_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int remaining_;
};

// Something that happens once. Waiting for it gives up after a minute: a guard against a hang, not
// a bound on how long it may take.
class Happened {
public:
    void set() {
        std::lock_guard lock(mutex_);
        happened_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 1min, [this] { return happened_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool happened_ = false;
};

// Sets `ended` once the calling thread has ended. runConcurrently runs each job on a thread of its
// own and records what the job threw before that thread ends: a job's thread seen ended had its
// failure recorded.
void setWhenThisThreadEnds(Happened& ended) {
    struct AtThreadEnd {
        Happened* ended = nullptr;
        ~AtThreadEnd() {
            if (ended) ended->set();
        }
    };
    thread_local AtThreadEnd atEnd;
    atEnd.ended = &ended;
}

TEST(RunConcurrentlyTest, RunsEveryJobAtTheSameTime) {
    constexpr int kJobs = 6;
    Rendezvous rendezvous(kJobs);
    std::atomic<int> met{0};
    std::vector<std::function<void(std::stop_token)>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.emplace_back([&](std::stop_token) {
            if (rendezvous.arriveAndWait()) ++met;
        });
    }
    runConcurrently(jobs);
    // Jobs run one after another would never all meet.
    EXPECT_EQ(met.load(), kJobs);
}

TEST(RunConcurrentlyTest, WaitsForEveryJobThenRethrowsTheFirstFailure) {
    // The jobs go in turn: the slow one finishes once the first failure is recorded (so the runner
    // has a failure in hand while a job still runs), the last one throws once the slow one ended.
    Happened firstRecorded;
    Happened slowEnded;
    std::atomic<bool> slowFinished{false};
    std::vector<std::function<void(std::stop_token)>> jobs{
        [&](std::stop_token) {
            setWhenThisThreadEnds(firstRecorded);
            throw std::runtime_error("first");
        },
        [&](std::stop_token) {
            setWhenThisThreadEnds(slowEnded);
            if (firstRecorded.wait()) slowFinished = true;
        },
        [&](std::stop_token) {
            if (slowEnded.wait()) throw std::runtime_error("second");
        },
    };
    try {
        runConcurrently(jobs);
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_TRUE(slowFinished);
}

TEST(RunConcurrentlyTest, AStoppedParentStopsEveryChild) {
    std::stop_source parent;
    std::atomic<int> cancelled{0};
    const int before = systemClockSleepers();
    std::vector<std::function<void(std::stop_token)>> jobs(3, [&](std::stop_token stop) {
        try {
            SystemClock::shared().sleepFor(3600, stop);
        } catch (const CancelledError&) {
            ++cancelled;
            throw;
        }
    });
    auto run = std::async(std::launch::async, [&] { runConcurrently(jobs, parent.get_token()); });
    // Stopped once every child sleeps: a stop before a sleep began is seen on the way in.
    const bool allAsleep = testing::waitForSystemClockSleepers(before + 3);
    parent.request_stop();
    EXPECT_TRUE(allAsleep);
    ASSERT_EQ(run.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_THROW(run.get(), CancelledError);
    EXPECT_EQ(cancelled.load(), 3);
}

TEST(RunConcurrentlyTest, AChildFailureDoesNotStopItsSiblings) {
    Happened failureRecorded;
    std::atomic<bool> siblingStopped{true};
    std::vector<std::function<void(std::stop_token)>> jobs{
        [&](std::stop_token) {
            setWhenThisThreadEnds(failureRecorded);
            throw std::runtime_error("failed");
        },
        [&](std::stop_token stop) {
            // Looks once the failure is recorded, when a stop it caused would already be requested.
            if (failureRecorded.wait()) siblingStopped = stop.stop_requested();
        },
    };
    EXPECT_THROW(runConcurrently(jobs), std::runtime_error);
    EXPECT_FALSE(siblingStopped);
}

TEST(RunConcurrentlyTest, NoJobsIsNothingToDo) { EXPECT_NO_THROW(runConcurrently({})); }

TEST(TaskTest, GetReturnsTheResultOrRethrows) {
    Task<int> value([](std::stop_token) { return 42; });
    EXPECT_TRUE(value.valid());
    EXPECT_EQ(value.get(), 42);
    EXPECT_FALSE(value.valid());
    EXPECT_THROW(value.get(), std::logic_error);

    Task<std::string> nullary([] { return std::string("no token needed"); });
    EXPECT_EQ(nullary.get(), "no token needed");

    Task<void> failing([](std::stop_token) { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    Task<void> fine([](std::stop_token) {});
    EXPECT_NO_THROW(fine.get());

    Task<int> empty;
    EXPECT_FALSE(empty.valid());
}

TEST(TaskTest, CancelStopsTheJobAndGetReportsCancellation) {
    Task<int> task([](std::stop_token stop) {
        SystemClock::shared().sleepFor(3600, stop);
        return 1;
    });
    task.cancel();
    EXPECT_THROW(task.get(), CancelledError);
}

TEST(TaskTest, DestroyingOrReplacingATaskStopsAndJoinsItsJob) {
    std::atomic<bool> finished{false};
    auto job = [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        finished = true;
    };
    { Task<void> task(job); }
    EXPECT_TRUE(finished);

    finished = false;
    Task<void> task(job);
    task = Task<void>([](std::stop_token) {});
    EXPECT_TRUE(finished);
    EXPECT_NO_THROW(task.get());
}

TEST(TaskTest, TasksOneAfterAnotherReuseAFewThreads) {
    // A refresh starts its children again each time; kernel thread ids are not reused soon, so a
    // thread per task would show as fifty ids.
    std::set<pid_t> threads;
    for (int i = 0; i < 50; ++i) {
        Task<pid_t> task([] { return ::gettid(); });
        threads.insert(task.get());
    }
    EXPECT_LE(threads.size(), 4u);
}

TEST(TaskTest, AMovedTaskKeepsItsJob) {
    Task<int> original([](std::stop_token) { return 7; });
    Task<int> moved(std::move(original));
    EXPECT_EQ(moved.get(), 7);
}

}  // namespace
}  // namespace tallimo
