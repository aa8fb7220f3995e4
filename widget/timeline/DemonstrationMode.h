#pragma once
// The shared-suite key the application sets while demo mode is on: the widgets then show the demo
// samples instead of what is stored.

namespace tallimo {

inline constexpr const char* kDemonstrationModeKey = "demonstrationModeEnabled";

}  // namespace tallimo
