#pragma once
// How long a quit waits, in all, for the work still running (finishWorkersAtQuit and what each
// program waits for beside it): the app and the widget host both end within it.
#include <chrono>

namespace tallimo {

inline constexpr std::chrono::milliseconds kQuitLimit{3000};

}  // namespace tallimo
