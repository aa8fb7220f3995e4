#pragma once
// The one thread that owns the long-lived observable objects. Workers hand results back through it.
#include <functional>

namespace tallimo {

class MainQueue {
public:
    virtual ~MainQueue() = default;
    /// Runs `work` later on the main thread. Safe to call from any thread.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace tallimo
