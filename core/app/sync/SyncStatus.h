#pragma once
// What the connection sync publishes for the views: whether it is on and busy, what it is doing,
// what failed, when it last synced and what still waits; the symbol and title the views show are
// read from these alone.
#include <optional>
#include <string>

#include "core/platform/Date.h"

namespace tallimo {

struct SyncStatus {
    bool enabled = false;
    bool syncRequested = false;
    bool isBusy = false;
    bool waitingForAutomaticRetry = false;
    std::string phase;
    std::optional<std::string> errorMessage;
    std::optional<Date> lastSynced;
    int pendingCount = 0;
    int waitingForCredentials = 0;
    /// Changes of the shared suite the disk refused (the library, the sync's rows): why, shown
    /// meanwhile.
    std::optional<std::string> libraryStoreFailure;

    std::string symbolName() const;
    std::string title() const;
};

}  // namespace tallimo
