#pragma once
// The quit of main(), once the event loop has returned: what runs ends, or is given up on, within
// one limit, while everything it reaches still exists.
#include <chrono>
#include <memory>

#include <QSystemTrayIcon>

#include "core/platform/QuitLimit.h"

namespace tallimo {

class CorvaneApp;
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

/// All of the application's quit once its event loop has returned with `status`: other starts are
/// turned away and the windows go (the window's place stored first), queued writes land and jobs
/// end within the limit (finishApplicationAtQuit), then the shell goes and the preference files
/// close. Where something is still stuck (a wait, a disk that does not answer, files still being
/// opened when `preferencesOpen` is false), the process ends there without tearing anything down
/// (std::quick_exit); otherwise `status` is returned for main to return.
int endApplication(int status, SingleInstance& instance, std::unique_ptr<CorvaneApp>& shell, bool preferencesOpen);

}  // namespace tallimo
