#pragma once
// Waiting for a thread to wait for a FileLock, instead of sleeping and hoping it got there.
#include <chrono>
#include <thread>

#include "core/platform/FileLock.h"

namespace tallimo::testing {

/// True once at least `count` threads of this process wait for a FileLock; false only if none came
/// for a minute (a guard against a hang, not a bound on how long it may take).
inline bool waitForLockWaiters(int count) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (FileLock::waiting() < count) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tallimo::testing
