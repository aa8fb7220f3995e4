#pragma once
// A clock that only moves when the test says so. Sleepers wake when advance() passes their deadline
// or when their stop token is requested. Thread-safe.
#include <condition_variable>
#include <mutex>

#include "core/platform/Clock.h"

namespace tallimo::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(Date start = Date{700000000});
    Date now() const override;
    /// Blocks until the fake time reaches now + seconds; throws CancelledError on stop.
    void sleepFor(double seconds, std::stop_token stop) override;

    /// Moves time forward and wakes due sleepers.
    void advance(double seconds);
    void set(Date date);
    /// Number of threads currently blocked in sleepFor.
    int sleeperCount() const;
    /// How many sleeps have begun so far (a sleep that returns at once is not counted).
    int sleepsBegun() const;
    /// Waits (really, up to `timeoutSeconds`) until at least `count` threads sleep; false on time-out.
    bool waitForSleepers(int count, double timeoutSeconds = 60) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Date now_;
    int sleepsBegun_ = 0;
    int sleepers_ = 0;
};

}  // namespace tallimo::testing
