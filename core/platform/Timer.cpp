/*
 * Runs an action on the main queue after a delay, letting the queue do the waiting on a
 * SystemClock and otherwise sleeping on a thread that posts back.
 */
#include "core/platform/Timer.h"

#include <utility>

#include "core/platform/Error.h"

namespace tallimo {

void Timer::start(double seconds, std::function<void()> action) {
    cancel();
    pending_ = std::make_shared<int>(0);
    if (dynamic_cast<SystemClock*>(&clock_)) {
        // The action is copied here, not moved, because the thread below still needs it when
        // postAfter returns null.
        queued_ = queue_.postAfter(seconds, [this, current = std::weak_ptr<int>(pending_), action]() mutable {
            const auto alive = current.lock();
            if (!alive || alive != pending_) return;
            pending_.reset();
            queued_.reset();
            action();
        });
        if (queued_) return;
    }
    waiter_ = std::jthread([this, &clock = clock_, &queue = queue_, seconds, current = std::weak_ptr<int>(pending_),
                            action = std::move(action)](std::stop_token stop) mutable {
        try {
            clock.sleepFor(seconds, stop);
        } catch (const CancelledError&) {
            return;
        }
        queue.post([this, current = std::move(current), action = std::move(action)] {
            // Cancelled, restarted or destroyed meanwhile: this wait is no longer the timer's.
            const auto alive = current.lock();
            // The expiry test comes first, so pending_ isn't read once the timer is destroyed.
            if (!alive || alive != pending_) return;
            // Cleared before the action, which therefore sees isPending() as false and may call
            // start() again.
            pending_.reset();
            action();
        });
    });
}

void Timer::cancel() {
    pending_.reset();
    queued_.reset();
    if (waiter_.joinable()) {
        waiter_.request_stop();
        waiter_.join();
    }
}

}  // namespace tallimo
