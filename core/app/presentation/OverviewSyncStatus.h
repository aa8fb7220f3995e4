#pragma once
// The sync control of the overview's toolbar: its symbol and its one-word state. It only reads the
// sync controller's status; every action on sync happens in its details popover.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/platform/Text.h"

namespace tallimo {

struct OverviewSyncStatus {
    /// What the sync controller reports. The local-only controller reports the defaults: sync off.
    struct Report {
        bool syncRequested = false;
        bool isBusy = false;
        std::optional<std::string> errorMessage;
        bool waitingForAutomaticRetry = false;
        int waitingForCredentials = 0;
        int pendingCount = 0;
        std::optional<Date> lastSynced;
        bool operator==(const Report&) const = default;
    };

    /// A symbol name of the shared symbol table.
    std::string symbolName;
    /// The accessible value of the button: "Paused", "Off", "Syncing…" …
    std::string stateText;

    /// Demo mode pauses sync whatever the controller says; sync switched off reads "Off"; otherwise
    /// the controller's own state decides.
    static OverviewSyncStatus make(const Report& report, bool isDemoMode, const std::string& locale = currentLocale());
    /// The symbol the toolbar draws for `symbolName`: a failure ("exclamationmark.icloud", which the
    /// desktop's icon themes draw as they draw sync switched off) draws the warning sign, which no
    /// other state uses; every other state its own symbol.
    static std::string drawnSymbol(const std::string& symbolName);

    bool operator==(const OverviewSyncStatus&) const = default;
};

}  // namespace tallimo
