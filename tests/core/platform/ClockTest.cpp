#include "core/platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "core/platform/Error.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"

namespace tallimo {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// std::time reads the coarse clock, which may lag the precise one by more than a second on a busy
// virtual machine: compare with the precise clock.
double realtimeSeconds() {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(SystemClockTest, NowIsTheSystemTimeCountedFrom2001) {
    const double before = realtimeSeconds();
    const Date now = SystemClock::shared().now();
    const double after = realtimeSeconds();
    EXPECT_GE(now.unixSeconds(), before - 1);
    EXPECT_LE(now.unixSeconds(), after + 1);
    EXPECT_NEAR(now.secondsSinceReferenceDate, now.unixSeconds() - 978307200.0, 1e-3);
}

TEST(SystemClockTest, SleepWaitsAtLeastTheGivenTime) {
    const auto start = Steady::now();
    SystemClock::shared().sleepFor(0.05, {});
    EXPECT_GE(Steady::now() - start, 50ms);
}

TEST(SystemClockTest, NonPositiveOrNaNDurationsReturnAtOnce) {
    // Nothing ever stops these sleeps: one that waited (a NaN taken as for ever) would not return.
    for (const double seconds : {0.0, -5.0, std::nan("")}) SystemClock::shared().sleepFor(seconds, {});
}

TEST(SystemClockTest, StopWakesALongSleepAtOnceWithCancelledError) {
    for (const double seconds : {3600.0, std::numeric_limits<double>::infinity()}) {
        std::stop_source source;
        const int before = systemClockSleepers();
        auto sleeper = std::async(std::launch::async, [&] {
            try {
                SystemClock::shared().sleepFor(seconds, source.get_token());
                return false;
            } catch (const CancelledError&) {
                return true;
            }
        });
        // Stopped once the sleep is under way: a stop before it began is seen on the way in.
        const bool underWay = testing::waitForSystemClockSleepers(before + 1);
        source.request_stop();
        EXPECT_TRUE(underWay) << seconds;
        ASSERT_EQ(sleeper.wait_for(testing::kHangGuard), std::future_status::ready) << seconds;
        EXPECT_TRUE(sleeper.get());
    }
}

// The refresh loop sleeps 30 s at a time in an idle app; a sleep that woke every second to look at
// the clock kept the whole process busy. Counted as the sleeping thread's own context switches.
TEST(SystemClockTest, ALongSleepWakesItsThreadOnlyOnce) {
    const auto switches = [] {
        std::ifstream status("/proc/thread-self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        }
        return -1L;
    };
    const long before = switches();
    ASSERT_GE(before, 0);
    SystemClock::shared().sleepFor(2.2, {});
    EXPECT_LE(switches() - before, 2);
}

TEST(SystemClockTest, AnAlreadyStoppedTokenThrowsEvenForZeroSeconds) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(SystemClock::shared().sleepFor(0, source.get_token()), CancelledError);
    EXPECT_THROW(SystemClock::shared().sleepFor(10, source.get_token()), CancelledError);
    EXPECT_THROW(throwIfStopRequested(source.get_token()), CancelledError);
    EXPECT_NO_THROW(throwIfStopRequested(std::stop_token{}));
}

TEST(SystemClockTest, CancelledErrorIsAnErrorWithItsMessage) {
    const CancelledError error;
    const Error& base = error;
    EXPECT_EQ(base.message(), "Cancelled");
    EXPECT_STREQ(base.what(), "Cancelled");
}

}  // namespace
}  // namespace tallimo
