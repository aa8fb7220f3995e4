#pragma once
// Waiting for threads to wait for a FileLock or to sleep on the system clock, instead of sleeping
// and hoping they got there.
#include <chrono>
#include <functional>
#include <thread>

#include "core/platform/ClockSleepers.h"
#include "core/platform/FileLock.h"

namespace tallimo::testing {

/// True once `reached` holds; false only if it did not within a minute (a guard against a hang,
/// not a bound on how long it may take).
inline bool waitForState(const std::function<bool()>& reached) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!reached()) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// True once at least `count` threads of this process wait for a FileLock.
inline bool waitForLockWaiters(int count) {
    return waitForState([count] { return FileLock::waiting() >= count; });
}

/// True once at least `count` threads of this process sleep in SystemClock::sleepFor, where a stop
/// wakes them.
inline bool waitForSystemClockSleepers(int count) {
    return waitForState([count] { return systemClockSleepers() >= count; });
}

}  // namespace tallimo::testing
