#pragma once
// The main queue of tests: posted work waits until the test drains it on its own thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/platform/MainQueue.h"
#include "tests/support/HangGuard.h"

namespace tallimo::testing {

class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;
    /// Runs everything posted so far (and what that posts), on the calling thread. Returns how many ran.
    int drain();
    /// Waits until something is posted, then drains. False when `timeoutSeconds` passed first; when
    /// that was the hang guard, the running test fails as well.
    bool drainWhenPosted(double timeoutSeconds = kHangGuardSeconds);
    /// Drains repeatedly until `done()` is true. False when `timeoutSeconds` passed first; when that
    /// was the hang guard, the running test fails as well.
    bool drainUntil(const std::function<bool()>& done, double timeoutSeconds = kHangGuardSeconds);
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
};

}  // namespace tallimo::testing
