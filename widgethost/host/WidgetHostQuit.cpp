/*
 * Ends the host's work under a single deadline shared by two waits: the widgets' workers first,
 * then the process's own with what time remains.
 */
#include "widgethost/host/WidgetHostQuit.h"

#include <algorithm>

#include "core/platform/Logger.h"
#include "core/platform/Tasks.h"
#include "widgethost/host/WidgetHost.h"

namespace tallimo {

bool finishWidgetHostAtQuit(WidgetHost& host, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool widgetsEnded = host.finishWorkers(deadline);
    // With a limit of 3000 ms and 2000 ms spent, 1000 ms are left; an overrun gives zero, not a
    // negative wait.
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                 std::chrono::milliseconds(0));
    const bool workersEnded = finishWorkersAtQuit(left);
    // Asked after both waits, as a queued write may still finish during the second.
    if (host.placementsOwed()) {
        Logger("WidgetHost")
            .error("Quit without storing the last change of the placed widgets: {} {}",
                   Public(host.placementFile().string()),
                   Public(workersEnded ? "could not be written"
                                       : "is on a disk that did not answer within the quit's limit"));
    }
    return widgetsEnded && workersEnded;
}

}  // namespace tallimo
