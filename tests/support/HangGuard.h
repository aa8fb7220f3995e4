#pragma once
// How long a test waits for an event before it calls the wait a hang: far longer than any slow or
// busy machine takes, so only a real hang reaches it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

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

/// What a job of the code under test waits on until the test lets it go (a keyring's answer, a
/// slow store's end). The wait also ends at the hang guard: a job still waiting when a failed check
/// left the test early would otherwise hold whatever runs it for ever, a writer's destructor
/// (which runs what is queued) above all.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    /// Whether the gate opened within the hang guard and before `stop` was requested.
    bool wait(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        return opened_.wait_until(lock, stop, std::chrono::steady_clock::now() + kHangGuard, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any opened_;
    bool open_ = false;
};

/// Runs `release` when it goes: declared after the object whose destructor waits on jobs (a writer),
/// it lets them go first, however the test ends.
class ReleaseAtEnd {
public:
    explicit ReleaseAtEnd(std::function<void()> release) : release_(std::move(release)) {}
    ~ReleaseAtEnd() { release_(); }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace tallimo::testing
