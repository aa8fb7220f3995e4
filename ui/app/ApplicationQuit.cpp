#include "ui/app/ApplicationQuit.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdlib>

#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/SingleInstance.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

void closeWindowsAtQuit(QSystemTrayIcon* trayIcon) {
    for (auto* window : QApplication::topLevelWidgets()) window->hide();
    // Each hide goes to the display server (or the tray host) at once, not with the next event.
    if (trayIcon) trayIcon->hide();
}

bool finishApplicationAtQuit(SingleInstance& instance, std::chrono::milliseconds limit) {
    instance.stopListening();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool workersEnded = finishWorkersAtQuit(limit);
    const bool receiptEnded = ReceiptWorkers::finishAtQuit(deadline);
    return workersEnded && receiptEnded;
}

int endApplication(int status, SingleInstance& instance, std::unique_ptr<CorvaneApp>& shell, bool preferencesOpen) {
    // Other starts are turned away and the windows and the tray icon go at once, before anything is
    // waited for: a thread the disk holds keeps the process (and whatever it has open) alive until
    // the disk answers, however the process ends.
    instance.stopListening();
    if (shell) shell->storeWindowGeometry();
    closeWindowsAtQuit(shell ? shell->trayIcon() : nullptr);
    // Then queued keyring and preference writes (the window's place among them) land and worker
    // jobs end, then the receipt's workers, all within one limit, while everything they reach still
    // exists. What is stuck past it (a disk that does not answer, a driver, the preference files
    // still being opened) keeps its memory: the process ends without tearing anything down under it.
    if (!finishApplicationAtQuit(instance) || !preferencesOpen) std::quick_exit(status);
    // The window and the objects go; the preference files close last, on a thread of their own, so
    // that a disk that stopped answering meanwhile cannot hold the process.
    shell.reset();
    // What went with the shell and was handed to the event loop to delete (a timer whose receiver
    // went) is deleted now: no loop runs any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!PreferencesSuite::closeAll(kQuitLimit)) std::quick_exit(status);
    return status;
}

}  // namespace tallimo
