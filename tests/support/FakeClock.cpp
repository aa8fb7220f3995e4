#include "tests/support/FakeClock.h"

#include <chrono>

#include "core/platform/Error.h"

namespace tallimo::testing {

FakeClock::FakeClock(Date start) : now_(start) {}

Date FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleepFor(double seconds, std::stop_token stop) {
    throwIfStopRequested(stop);
    if (!(seconds > 0)) return;
    // The callback locks the mutex before notifying, so a stop that lands between the sleeper's
    // check and its wait is not lost. It is made before the lock is taken (it may run at once) and
    // destroyed after it is let go (destruction waits for a running callback).
    std::stop_callback wakeOnStop(stop, [this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    {
        std::unique_lock lock(mutex_);
        const Date deadline = now_.adding(seconds);
        ++sleepers_;
        ++sleepsBegun_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= deadline || stop.stop_requested(); });
        --sleepers_;
        changed_.notify_all();
    }
    throwIfStopRequested(stop);
}

void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ = now_.adding(seconds);
    changed_.notify_all();
}

void FakeClock::set(Date date) {
    std::lock_guard lock(mutex_);
    now_ = date;
    changed_.notify_all();
}

int FakeClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

int FakeClock::sleepsBegun() const {
    std::lock_guard lock(mutex_);
    return sleepsBegun_;
}

bool FakeClock::waitForSleepers(int count, double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return sleepers_ >= count; });
}

}  // namespace tallimo::testing
