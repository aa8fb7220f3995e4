#include "platform/Clock.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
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

timespec toTimespec(double seconds) {
    // Far beyond any real deadline, and well inside time_t.
    constexpr double kLatest = 1e15;
    if (seconds > kLatest) seconds = kLatest;
    const double whole = std::floor(seconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    if (ts.tv_nsec >= 1'000'000'000L) ts.tv_nsec = 999'999'999L;
    return ts;
}

// A timer on CLOCK_BOOTTIME, so a wait that spans a suspend ends when it is due by the wall of
// elapsed time and not some minutes after resume. The thread blocks in read() and wakes once:
// when the timer expires, or when the stop callback makes it expire at once.
class BootTimer {
public:
    BootTimer() : fd_(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC)) {}
    ~BootTimer() {
        if (fd_ >= 0) ::close(fd_);
    }
    BootTimer(const BootTimer&) = delete;
    BootTimer& operator=(const BootTimer&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Infinite deadlines leave the timer disarmed: only a stop ends such a wait.
    void armAt(double bootSeconds) {
        if (!std::isfinite(bootSeconds)) return;
        itimerspec deadline{};
        deadline.it_value = toTimespec(bootSeconds);
        timerfd_settime(fd_, TFD_TIMER_ABSTIME, &deadline, nullptr);
    }

    void fireNow() {
        itimerspec soon{};
        soon.it_value.tv_nsec = 1;  // relative, and non-zero so it arms rather than disarms
        timerfd_settime(fd_, 0, &soon, nullptr);
    }

    void waitForExpiry() {
        std::uint64_t expirations = 0;
        while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_;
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
    for (;;) {
        throwIfStopRequested(stop);
        const double remaining = deadline - bootTimeSeconds();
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

void SystemClock::sleepFor(double seconds, std::stop_token stop) {
    throwIfStopRequested(stop);
    if (!(seconds > 0)) return;  // also NaN
    const double deadline = bootTimeSeconds() + seconds;
    BootTimer timer;
    if (!timer.valid()) return sleepOnConditionVariable(deadline, stop);
    timer.armAt(deadline);
    // Declared after the timer, so it is gone (and not running) before the timer closes.
    std::stop_callback onStop(stop, [&timer] { timer.fireNow(); });
    for (;;) {
        timer.waitForExpiry();
        throwIfStopRequested(stop);
        // The timer's nanoseconds may round a hair below the deadline in double.
        if (bootTimeSeconds() >= deadline - 1e-6) return;
        timer.armAt(deadline);
        // A stop that landed between the check above and re-arming would have been overwritten.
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
