#include "core/platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "core/platform/BootTimer.h"
#include "core/platform/ClockSleepers.h"
#include "core/platform/Error.h"

namespace tallimo {

namespace {

std::atomic<int> sleepingThreads{0};

// Counts its thread as sleeping while it lives; made once a stop would wake the sleep.
class Sleeping {
public:
    Sleeping() { ++sleepingThreads; }
    ~Sleeping() { --sleepingThreads; }
    Sleeping(const Sleeping&) = delete;
    Sleeping& operator=(const Sleeping&) = delete;
};

// Without a timer descriptor (the process ran out of them) a condition variable still waits
// without polling, though on the monotonic clock, which pauses during suspend.
void sleepOnConditionVariable(double deadline, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable wake;
    std::stop_callback onStop(stop, [&] {
        std::lock_guard guard(mutex);
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    const Sleeping sleeping;
    for (;;) {
        throwIfStopRequested(stop);
        const double remaining = deadline - BootTimer::now();
        if (remaining <= 0) return;
        if (std::isinf(remaining)) {
            wake.wait(lock);
        } else {
            wake.wait_for(lock, std::chrono::duration<double>(remaining));
        }
    }
}

}  // namespace

Date SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnix(std::chrono::duration<double>(since).count());
}

double SystemClock::elapsedSeconds() const { return BootTimer::now(); }

void SystemClock::sleepFor(double seconds, std::stop_token stop) {
    throwIfStopRequested(stop);
    if (!(seconds > 0)) return;  // also NaN
    const double deadline = BootTimer::now() + seconds;
    BootTimer timer;
    if (!timer.valid()) return sleepOnConditionVariable(deadline, stop);
    timer.armAt(deadline);
    // Declared after the timer, so it is gone (and not running) before the timer closes.
    std::stop_callback onStop(stop, [&timer] { timer.fireNow(); });
    const Sleeping sleeping;
    for (;;) {
        timer.waitForExpiry();
        throwIfStopRequested(stop);
        // The timer's nanoseconds may round a hair below the deadline in double.
        if (BootTimer::now() >= deadline - 1e-6) return;
        timer.armAt(deadline);
        // A stop that landed between the check above and re-arming would have been overwritten.
        throwIfStopRequested(stop);
    }
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

int systemClockSleepers() { return sleepingThreads.load(); }

void throwIfStopRequested(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancelledError();
}

}  // namespace tallimo
