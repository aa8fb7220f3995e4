#pragma once
// The widget host's quit, once its event loop has returned (the tray's Quit, or SIGTERM at logout):
// what runs ends, or is given up on, within one limit, while everything it reaches still exists.
#include <chrono>

#include "core/platform/QuitLimit.h"

namespace tallimo {

class WidgetHost;

/// The widgets' requests, then previews and entity queries still running, then the process's
/// workers and queued writes (finishWorkersAtQuit), all within `limit` of the call; logs a change
/// of the placed widgets that did not reach the disk. False when something is still stuck past it:
/// the caller must then end the process without tearing anything down under it (std::quick_exit).
bool finishWidgetHostAtQuit(WidgetHost& host, std::chrono::milliseconds limit = kQuitLimit);

}  // namespace tallimo
