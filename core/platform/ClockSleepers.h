#pragma once
// What SystemClock's sleeps are doing, for tests that must stop a sleep under way rather than one
// that has not begun. Apart from Clock.h, which most of the code includes.

namespace tallimo {

/// Threads of this process inside SystemClock::sleepFor right now, past the point from which a stop
/// wakes them.
int systemClockSleepers();

}  // namespace tallimo
