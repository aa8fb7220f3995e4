#pragma once
// The one thread that owns the long-lived observable objects. Workers hand results back through it.
#include <functional>
#include <memory>

namespace tallimo {

/// A wait scheduled on the main queue itself; destroying it cancels the wait.
class MainQueueWait {
public:
    virtual ~MainQueueWait() = default;
};

class MainQueue {
public:
    virtual ~MainQueue() = default;
    /// Runs `work` later on the main thread. Safe to call from any thread.
    virtual void post(std::function<void()> work) = 0;
    /// Posts `work` once `seconds` have passed on the system clock (time asleep counted), waiting
    /// in the main thread's own loop rather than on a thread of its own; null when this queue cannot
    /// wait (the caller then waits itself). Call it from the main thread. `leeway` lets the work run
    /// up to that many seconds late, so that it shares a wake-up with another wait due in that time.
    virtual std::unique_ptr<MainQueueWait> postAfter(double /*seconds*/, std::function<void()> /*work*/,
                                                     double /*leeway*/ = 0) {
        return nullptr;
    }
};

}  // namespace tallimo
