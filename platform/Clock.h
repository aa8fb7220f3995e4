#pragma once
// The source of "now" and of waits. Nothing reads the wall clock directly, so tests can use a fake.
#include <stop_token>

#include "platform/Date.h"

namespace tallimo {

class Clock {
public:
    virtual ~Clock() = default;
    /// The current wall-clock date.
    virtual Date now() const = 0;
    /// Blocks for `seconds` (counting through suspend); throws CancelledError as soon as `stop` is requested.
    virtual void sleepFor(double seconds, std::stop_token stop) = 0;
};

/// The real clock: system time for now(), CLOCK_BOOTTIME for waits.
class SystemClock final : public Clock {
public:
    Date now() const override;
    void sleepFor(double seconds, std::stop_token stop) override;
    /// The process-wide instance.
    static SystemClock& shared();
};

/// Seconds from `now` until a little after the next whole multiple of `period` seconds of the
/// wall clock (never zero: on a boundary, the next one). Periodic ticks that follow it land
/// together, so an idle app wakes once for all of them; the little extra makes sure a tick
/// already reads the new period.
double secondsToNextBoundary(Date now, double period);

/// Throws CancelledError when `stop` has been requested.
void throwIfStopRequested(const std::stop_token& stop);

}  // namespace tallimo
