#pragma once
// A one-shot timer on the Clock whose action runs on the main queue. Waits count on the clock, so
// tests drive them with a fake one. Starting it again replaces the pending wait; cancelling or
// destroying it means the action never runs. Use it from the main thread. On the system clock the
// main queue does the waiting when it can, so an idle app has no thread asleep per timer.
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"

namespace tallimo {

class Timer {
public:
    Timer(Clock& clock, MainQueue& queue) : clock_(clock), queue_(queue) {}
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Runs `action` on the main queue once `seconds` have passed on the clock.
    void start(double seconds, std::function<void()> action);
    /// Drops the pending wait, if any.
    void cancel();
    /// True from start() until the action runs or the timer is cancelled.
    bool isPending() const { return pending_ != nullptr; }

private:
    Clock& clock_;
    MainQueue& queue_;
    // The wait in progress; a fired or replaced wait finds it no longer current.
    std::shared_ptr<int> pending_;
    std::unique_ptr<MainQueueWait> queued_;
    std::jthread waiter_;
};

}  // namespace tallimo
