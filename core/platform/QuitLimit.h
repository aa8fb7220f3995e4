#pragma once
// How long a quit waits, in all, for the work still running (finishWorkersAtQuit and what each
// program waits for beside it): the app and the widget host both end within it.
#include <chrono>

namespace tallimo {

inline constexpr std::chrono::milliseconds kQuitLimit{3000};

/// How long a quit lets one wait go without progress before it gives up on it (a keyring behind its
/// unlock prompt, another program's lock, a disk that does not answer): a write that is merely slow
/// makes progress and is waited for until the limit.
inline constexpr std::chrono::milliseconds kQuitPatience{1500};

}  // namespace tallimo
