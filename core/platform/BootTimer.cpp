/*
 * Keeps a Linux timerfd on the boot-time clock and converts between its timespec values and
 * seconds in a double. Arming, disarming and firing at once are all timerfd_settime calls, each
 * replacing the setting before it, and the expiry is then taken with read(). The descriptor lives
 * from constructor to destructor.
 */
#include "core/platform/BootTimer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

namespace tallimo {

namespace {

timespec toTimespec(double seconds) {
    // Far beyond any real deadline, and well inside time_t.
    constexpr double kLatest = 1e15;
    if (seconds > kLatest) seconds = kLatest;
    // 2.75 becomes 2 s and 750,000,000 ns.
    const double whole = std::floor(seconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    // The kernel rejects a nanosecond field above 999,999,999.
    if (ts.tv_nsec >= 1'000'000'000L) ts.tv_nsec = 999'999'999L;
    return ts;
}

}  // namespace

BootTimer::BootTimer(Reads reads)
    : fd_(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | (reads == Reads::nonBlocking ? TFD_NONBLOCK : 0))) {}

BootTimer::~BootTimer() {
    if (fd_ >= 0) ::close(fd_);
}

double BootTimer::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BootTimer::armAt(double bootSeconds) {
    if (!std::isfinite(bootSeconds)) return;
    itimerspec deadline{};
    deadline.it_value = toTimespec(bootSeconds);
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &deadline, nullptr);
}

void BootTimer::disarm() {
    // An all-zero it_value is what disarms a timerfd.
    itimerspec never{};
    timerfd_settime(fd_, 0, &never, nullptr);
}

void BootTimer::fireNow() {
    itimerspec soon{};
    soon.it_value.tv_nsec = 1;  // relative, and non-zero so it arms rather than disarms
    timerfd_settime(fd_, 0, &soon, nullptr);
}

void BootTimer::waitForExpiry() {
    std::uint64_t expirations = 0;
    // Only an interrupting signal repeats the read; EAGAIN from a non-blocking descriptor ends the
    // loop.
    while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
}

}  // namespace tallimo
