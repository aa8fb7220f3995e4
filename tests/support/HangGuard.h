#pragma once
// How long a test waits for an event before it calls the wait a hang: far longer than any slow or
// busy machine takes, so only a real hang reaches it.
#include <chrono>

namespace tallimo::testing {

inline constexpr std::chrono::minutes kHangGuard{1};
inline constexpr double kHangGuardSeconds = 60;
// The same for a whole test program started beside the test, whose own waits each have the guard above.
inline constexpr std::chrono::minutes kProgramHangGuard{5};

}  // namespace tallimo::testing
