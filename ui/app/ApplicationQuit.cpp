#include "ui/app/ApplicationQuit.h"

#include <QApplication>
#include <QWidget>

#include "core/platform/Tasks.h"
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

}  // namespace tallimo
