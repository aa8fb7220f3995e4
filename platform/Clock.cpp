#include "platform/Clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/Error.h"

namespace tallimo {

namespace {

// Seconds on the clock that keeps counting while the machine is suspended.
double bootTimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Condition variables wait on the monotonic clock, which stops during suspend; waking at least
// this often lets a sleep notice the time that passed while suspended.
constexpr double kMaxSliceSeconds = 1.0;

}  // namespace

Date SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnix(std::chrono::duration<double>(since).count());
}

void SystemClock::sleepFor(double seconds, std::stop_token stop) {
    throwIfStopRequested(stop);
    if (!(seconds > 0)) return;  // also NaN
    const double deadline = bootTimeSeconds() + seconds;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    for (;;) {
        const double remaining = deadline - bootTimeSeconds();
        if (remaining <= 0) return;
        const double slice = std::min(remaining, kMaxSliceSeconds);
        // Returns early only when stop is requested (the predicate is never true otherwise).
        wake.wait_for(lock, stop, std::chrono::duration<double>(slice), [] { return false; });
        throwIfStopRequested(stop);
    }
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

void throwIfStopRequested(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancelledError();
}

}  // namespace tallimo
