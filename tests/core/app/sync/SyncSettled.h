#pragma once
// Runs the main queue, and the writer between its turns, until a sync has nothing left in flight.
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "tests/support/ManualMainQueue.h"

namespace tallimo::testing {

inline bool drainUntilSyncSettled(ManualMainQueue& queue, const CloudConnectionSyncController& sync,
                                  double timeoutSeconds = kHangGuardSeconds) {
    return queue.drainUntil(
        [&] {
            BackgroundWriter::shared().drain();
            return !sync.isBusy() && !sync.hasRunningJobs() && queue.pending() == 0;
        },
        timeoutSeconds);
}

}  // namespace tallimo::testing
