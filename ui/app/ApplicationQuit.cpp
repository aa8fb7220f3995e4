#include "ui/app/ApplicationQuit.h"

#include "core/platform/Tasks.h"
#include "ui/app/SingleInstance.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

bool finishApplicationAtQuit(SingleInstance& instance, std::chrono::milliseconds limit) {
    instance.stopListening();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool workersEnded = finishWorkersAtQuit(limit);
    const bool receiptEnded = ReceiptWorkers::finishAtQuit(deadline);
    return workersEnded && receiptEnded;
}

}  // namespace tallimo
