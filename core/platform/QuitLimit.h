#pragma once
// How long a quit waits, in all, for the work still running (finishWorkersAtQuit and what each
// program waits for beside it): the app and the widget host both end within it.
#include <chrono>

namespace tallimo {

inline constexpr std::chrono::milliseconds kQuitLimit{3000};

/// How long, from its start, a quit lets waits that may never end go on before it gives up on them (a
/// keyring behind its unlock prompt, another program's lock), and every one met after that at once;
/// and how long it lets a disk that does not answer hold one call. The patience is the quit's, not
/// each wait's: two waits in a row cost it once. A write that is merely slow makes progress and is
/// waited for until the limit.
inline constexpr std::chrono::milliseconds kQuitPatience{1500};

}  // namespace tallimo
