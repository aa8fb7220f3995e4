/*
 * Chooses the icon name and the localized title for a sync status. Each method tests the fields in
 * turn and returns at the first match, so the order of the tests is the precedence: a running sync
 * hides an earlier error.
 */
#include "core/app/sync/SyncStatus.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string SyncStatus::symbolName() const {
    if (isBusy) return "arrow.triangle.2.circlepath.icloud";
    if (errorMessage) return "exclamationmark.icloud";
    if (!syncRequested) return "icloud.slash";
    if (waitingForCredentials >= 1) return "key.icloud";
    if (pendingCount >= 1 || waitingForAutomaticRetry) return "icloud.and.arrow.up";
    if (!lastSynced) return "icloud";
    return "checkmark.icloud";
}

// The store failure must be set before it is compared: two empty optionals are equal.
std::string SyncStatus::title() const {
    if (isBusy) return localized("Syncing…");
    // Changes the disk refused, kept and stored again: said as what they are, not as a failed sync.
    if (libraryStoreFailure && errorMessage == libraryStoreFailure) return localized("Changes not saved yet");
    if (errorMessage) return localized("Sync incomplete");
    if (!syncRequested) return localized("Off");
    if (waitingForAutomaticRetry) return localized("Waiting to sync");
    if (waitingForCredentials >= 1) return localized("Sign-in details not synced yet");
    if (pendingCount >= 1) return localized("Waiting to sync");
    if (!lastSynced) return localized("Ready to sync");
    return localized("Synced");
}

}  // namespace tallimo
