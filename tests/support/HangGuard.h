#pragma once
// How long a test waits for an event before it calls the wait a hang: far longer than any slow or
// busy machine takes, so only a real hang reaches it.
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace tallimo::testing {

inline constexpr std::chrono::minutes kHangGuard{1};
inline constexpr double kHangGuardSeconds = 60;
// The same for a whole test program started beside the test, whose own waits each have the guard above.
inline constexpr std::chrono::minutes kProgramHangGuard{5};

/// Whether `future` became ready within the hang guard: a wait for an event that fails, rather than
/// hangs, when the event never comes.
template <class Future>
bool readyWithinHangGuard(const Future& future) {
    return future.wait_for(kHangGuard) == std::future_status::ready;
}

/// Whether `latch` came down within the hang guard.
inline bool downWithinHangGuard(const std::latch& latch) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!latch.try_wait()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tallimo::testing
