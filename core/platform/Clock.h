#pragma once
// The source of "now" and of waits. Nothing reads the wall clock directly, so tests can use a fake.
#include <stop_token>

#include "core/platform/Date.h"

namespace tallimo {

class Clock {
public:
    virtual ~Clock() = default;
    /// The current wall-clock date.
    virtual Date now() const = 0;
    /// Blocks for `seconds` (counting through suspend); throws CancelledError as soon as `stop` is requested.
    virtual void sleepFor(double seconds, std::stop_token stop) = 0;
    /// Seconds on a clock that only moves forward, counting through suspend, whatever the wall
    /// clock does: for deadlines. Only the difference of two readings means anything. A fake whose
    /// time only moves forward may keep this default, its now().
    virtual double elapsedSeconds() const { return now().unixSeconds(); }
};

/// The real clock: system time for now(), CLOCK_BOOTTIME for waits.
class SystemClock final : public Clock {
public:
    Date now() const override;
    void sleepFor(double seconds, std::stop_token stop) override;
    /// CLOCK_BOOTTIME.
    double elapsedSeconds() const override;
    /// The process-wide instance.
    static SystemClock& shared();
};

/// Throws CancelledError when `stop` has been requested.
void throwIfStopRequested(const std::stop_token& stop);

}  // namespace tallimo
