#include "tests/support/ManualMainQueue.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace tallimo::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point deadlineAfter(double seconds) {
    return SteadyClock::now() +
           std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// A wait bounded by the hang guard that ran out is a hang, whether or not the caller checks.
bool timedOut(double timeoutSeconds, const char* waitedFor) {
    if (timeoutSeconds >= kHangGuardSeconds)
        ADD_FAILURE() << "hang guard: waited " << timeoutSeconds << " s for " << waitedFor << ", which never came";
    return false;
}

}  // namespace

void ManualMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    posted_.notify_all();
}

int ManualMainQueue::drain() {
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) return ran;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Run outside the lock: the work may post more.
        next();
        ++ran;
    }
}

bool ManualMainQueue::drainWhenPosted(double timeoutSeconds) {
    {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadlineAfter(timeoutSeconds), [this] { return !work_.empty(); }))
            return timedOut(timeoutSeconds, "work posted to the main queue");
    }
    drain();
    return true;
}

bool ManualMainQueue::drainUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        drain();
        if (done()) return true;
        if (SteadyClock::now() >= deadline)
            return timedOut(timeoutSeconds, "the awaited state of the main queue's work");
        // `done` may turn true without a post (a worker finishing), so look again every few milliseconds.
        std::unique_lock lock(mutex_);
        posted_.wait_until(lock, std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(5)),
                           [this] { return !work_.empty(); });
    }
}

std::size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

}  // namespace tallimo::testing
