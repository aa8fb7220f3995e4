#pragma once
// A catalog fetch that waits while held, so a refresh stays under way as long as a test needs; the
// catalog's own stop ends the wait with a cancellation.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/platform/Error.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo::testing {

class HeldFetch {
public:
    /// `answer` is what every fetch returns once let through.
    explicit HeldFetch(bool held, ConnectionUsageSnapshot answer = {}) : held_(held), answer_(std::move(answer)) {}

    ConnectionUsageSnapshot operator()(const AccountConnectionRecord&, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [this] { return !held_; })) throw CancelledError();
        return answer_;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool held_;
    const ConnectionUsageSnapshot answer_;
};

}  // namespace tallimo::testing
