#pragma once
// The quit of main(), once the event loop has returned: what runs ends, or is given up on, within
// one limit, while everything it reaches still exists.
#include <chrono>

#include <QSystemTrayIcon>

#include "core/platform/QuitLimit.h"

namespace tallimo {

class SingleInstance;

/// Hides every window of the application and `trayIcon` (if any): with the single-instance socket,
/// the first thing a quit does, so that nothing looks alive while the quit waits.
void closeWindowsAtQuit(QSystemTrayIcon* trayIcon);

/// Stops taking other starts' requests first (a start from now on opens its own window), then lets
/// queued writes land and worker jobs end (finishWorkersAtQuit), then waits for the receipt's
/// workers, all within `limit` of the call. False when something is still stuck past it (a keyring
/// that does not answer, a share whose write hangs, a driver): the caller then ends the process
/// without tearing anything down under it (std::quick_exit).
bool finishApplicationAtQuit(SingleInstance& instance, std::chrono::milliseconds limit = kQuitLimit);

}  // namespace tallimo
