/*
 * Turns the errors and omissions of a sync into what status_ shows and the log keeps, and sets the
 * flags by which the controller later judges whether a fetch or send succeeded. A failure enters
 * through recordCycleFailure, which marks the running fetch or send as failed and hands it to
 * reportFailure; there it counts as cancelled, as waiting for an automatic retry, or as a message
 * built by failureMessage. What a fetch left out goes through noteOmissions into fetchNotice_.
 * That notice is held apart from status_.errorMessage, so a retry or a settled sync can put it
 * back.
 */
#include "core/app/sync/CloudConnectionSyncController.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "core/services/credentials/ConnectionSecrets.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

namespace tallimo {

using namespace sync_detail;

// Account and failure texts.

std::string CloudConnectionSyncController::accountKey(const std::string& userRecordName) {
    // The same record name gives the same 64 lowercase hex digits, so keys can be compared without
    // keeping the name itself in them.
    return hexLower(sha256(userRecordName));
}

std::string CloudConnectionSyncController::cloudErrorMessage(int code) {
    // The position in the table is the error code, so the order must not change: code 3 reads "No
    // network connection…" and code 25 the full disk. Slot 0 is a null filler, because the texts
    // start at code 1.
    static const char* const texts[] = {
        nullptr,
        "The sync folder encountered an internal problem. Contact support if this continues.",
        "Some items could not sync through the sync folder. Check the error details or contact support.",
        "No network connection. Connect to the internet, then try Sync Now.",
        "Cannot reach the sync folder. Check your network connection, then try Sync Now.",
        "Tallimo could not access its storage in the sync folder. Update the app or contact support.",
        "The sync folder is temporarily unavailable. Try syncing again later.",
        "The sync folder received too many sync requests. Wait a while before trying again.",
        "This version of Tallimo is missing access to the sync folder. Update the app or contact support.",
        kChooseFolder,
        "You do not have permission to use this sync folder. Check its permissions or contact support.",
        "An item could not be found in the sync folder. Refresh to get the latest data.",
        "Tallimo sent a sync request that the sync folder could not accept. Update the app or contact support.",
        "The sync folder returned only part of the data. Refresh to try loading again.",
        "This data was changed on another device. Refresh to get the latest changes, then try again.",
        "The sync folder rejected the sync request. Contact support if this continues.",
        "A file needed for syncing is missing from this device. Contact support.",
        "A file changed while it was syncing. Try syncing again.",
        "This version of Tallimo can no longer sync through the sync folder. Update the app to continue.",
        "Some data conflicts with existing data in the sync folder. Contact support.",
        "Sync paused. Refresh to try again.",
        "The saved sync progress has expired. Try Sync Now to read the sync folder again.",
        "This group of changes could not sync because another item failed. Resolve the other sync errors first.",
        "The sync folder is busy processing your data. Try syncing again later.",
        "Tallimo could not use the requested sync library. Update the app or contact support.",
        "The disk of the sync folder is full. Free up space, then try Sync Now.",
        "The sync library could not be found in the sync folder. Contact support if syncing again does not help.",
        "There is too much data in this sync request. Update Tallimo or contact support.",
        "The sync data was removed from the sync folder. Enable sync again to reconnect.",
        "This share has too many people. Ask the owner to remove a participant before inviting more.",
        "This item is already shared. Use its existing share.",
        "Related data could not be found in the sync folder. Refresh, or contact support if this continues.",
        "Your organization restricts access to this sync folder. Contact your administrator.",
        "Verify the email address or phone number used for this share by opening the sharing invitation.",
        "The connection to the sync folder was interrupted. Sync completion could not be confirmed. Refresh to check.",
        "The sync folder could not access a file needed for syncing. Try again later or contact support.",
        "The sync folder is temporarily unavailable. Make sure it is mounted and reachable, then try syncing again.",
    };
    // The upper bound must grow with the table, whose last index is 36. Codes of 0, below 0 or
    // from 37 up get the generic text, which also keeps the null slot from reaching localized.
    if (code >= 1 && code <= 36) return localized(texts[code]);
    return localized(kGenericFailure);
}

// Rethrows the stored exception so that the handlers can sort it by type. The pointer must not be
// null, as rethrowing a null one is undefined.
std::string CloudConnectionSyncController::failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncFailure& failure) {
        return failure.message();
    } catch (const CloudError& cloud) {
        std::vector<std::string> messages;
        failureMessages(cloud, 0, messages);
        // One cloud error can yield several texts. Sorting comes first because unique drops only
        // equal neighbours: B, A, B becomes A, B, B and then A, B, shown as two paragraphs in
        // alphabetical order, not in the order of failure.
        std::sort(messages.begin(), messages.end());
        messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
        std::string joined;
        for (const auto& message : messages) {
            if (!joined.empty()) joined += "\n\n";
            joined += message;
        }
        return joined;
    } catch (const ConnectionSecrets::SyncCredentialError& credentials) {
        // The keyring gave no credentials to copy (a locked keyring reads as none): the user can mend it.
        return credentials.message();
    } catch (...) {
        return localized(kGenericFailure);
    }
}

bool CloudConnectionSyncController::isRetryable(const std::exception_ptr& error) {
    // Declared before the pointer and kept until the return, since cloudErrorOf may hand back a
    // pointer into it. A null result, for an error that is not a cloud error, counts as not
    // retryable.
    CloudError storage(0);
    const auto* cloud = cloudErrorOf(error, storage);
    return cloud && isRetryableCode(*cloud);
}

bool CloudConnectionSyncController::isCancellation(const std::exception_ptr& error) {
    // Null is answered here, before the rethrow that could not take it.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& cloud) {
        return isCancellationCode(cloud);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void CloudConnectionSyncController::reportFailure(const std::exception_ptr& error, bool automatic) {
    // Tested first, so that a cancelled sync is neither logged nor shown as an error. A message
    // already on view stays, and the phase changes only when there is none.
    if (isCancellation(error)) {
        if (!automatic) cycleCancelled_ = true;
        if (!status_.errorMessage) setPhase("Sync paused. Refresh to try again.");
        return;
    }
    // This rethrow serves the log alone; the outcome is decided below. A SyncFailure, or something
    // not derived from std::exception, passes without a log line. The code is logged as public,
    // the detail as private.
    try {
        std::rethrow_exception(error);
    } catch (const SyncFailure&) {
    } catch (const CloudError& e) {
        syncLog().error("Connection sync failed: {} ({}); {}", Public("CloudError"), Public(e.code()),
                        Private(e.detail()));
    } catch (const std::exception& e) {
        syncLog().error("Connection sync failed: {} ({}); {}", Public("Error"), Public(0), Private(e.what()));
    } catch (...) {
    }
    // A retryable error in a sync the user started skips this branch and is shown, since someone
    // is waiting for the answer.
    if (automatic && isRetryable(error)) {
        status_.waitingForAutomaticRetry = true;
        // A failure shown before (no permission, say) whose cause has gone is not left standing until
        // the next Sync Now: the sync now waits for its retry, which is not shown. What the disk
        // refused and what the last fetch left out stay, as they are still so.
        const bool failureShown = status_.errorMessage && status_.errorMessage != status_.libraryStoreFailure &&
                                  status_.errorMessage != fetchNotice_;
        // Example: a permission text is on view and the network now drops. The texts differ, so
        // the old one gives way to the library store failure, else to the fetch notice, else to
        // nothing. If the new error has the same text, the message stays.
        if (failureShown && *status_.errorMessage != failureMessage(error)) {
            status_.errorMessage = status_.libraryStoreFailure ? status_.libraryStoreFailure : fetchNotice_;
        }
        // Reads the message again after the step above, so the waiting phase appears only when no
        // message is left to show.
        if (!status_.errorMessage) status_.phase = localized("Waiting to sync");
        publish();
        return;
    }
    // Replaces whatever message stood before, a fetch notice included; fetchNotice_ itself is
    // untouched and returns with publishSettled.
    status_.errorMessage = failureMessage(error);
    status_.phase = localized("Sync needs attention");
    publish();
}

void CloudConnectionSyncController::recordCycleFailure(const std::exception_ptr& error) {
    // These flags are set for a cancellation too. fetchFailed_ makes onDidFetchChanges stop early,
    // and needsSuccessfulFetch_ then keeps markUpToDateIfSettled from reporting success until a
    // later fetch ends well.
    if (fetching_) {
        fetchFailed_ = true;
        needsSuccessfulFetch_ = true;
    }
    // Read at didSendChanges, where a failed send must not lead to the up-to-date state.
    if (sending_) sendFailed_ = true;
    // Holds the latest error of a manual sync: if A fails and then B, B remains. A cancellation
    // does not overwrite a real error.
    if (manualSyncInProgress_ && !isCancellation(error)) cycleError_ = error;
    reportFailure(error, !userInitiatedSync_);
}

// Runs for each fetched page and rebuilds the notice from nothing each time, so the caller passes
// the unreadable and misplaced places gathered over the whole fetch, not just those of the page.
void CloudConnectionSyncController::noteOmissions(const std::vector<std::string>& unreadable,
                                                  const std::vector<std::string>& misplaced,
                                                  const std::vector<CloudFetchOmission>& omitted, bool overLimit) {
    std::vector<std::string> paragraphs;
    if (identityNotice_) paragraphs.push_back(*identityNotice_);
    std::vector<std::string> files;
    // Collects the places named in this call, to replace loggedRecords_ below. If one call names a
    // and b, and the next b and c, the second logs only c. As a has then dropped out of the set,
    // it is logged anew should it fail again.
    std::set<std::string> logged;
    for (const auto& place : unreadable) {
        if (!loggedRecords_.contains(place))
            syncLog().error("Skipped a synced connection that could not be read: {}", Public(place));
        logged.insert(place);
    }
    for (const auto& place : misplaced) {
        if (!loggedRecords_.contains(place))
            syncLog().error("Skipped a synced connection in another writer's folder: {}", Public(place));
        logged.insert(place);
    }
    loggedRecords_ = std::move(logged);
    if (!unreadable.empty())
        paragraphs.push_back(localized(kUnreadableRecord) + " " +
                             localizedFormat("Skipped: %@.", {placeList(unreadable)}));
    if (!misplaced.empty())
        paragraphs.push_back(localizedFormat(
            "Some files in the sync folder claim another computer than the folder they are in and were skipped: %@.",
            {placeList(misplaced)}));
    // The limit is passed twice because the text names it twice, and cast to a 64-bit integer to
    // match %lld.
    if (overLimit)
        paragraphs.push_back(localizedFormat(
            "The sync folder holds more than %lld connections. Tallimo keeps %lld; remove the connections you no "
            "longer use to make room for the others.",
            {static_cast<std::int64_t>(options_.maxSyncedConnections),
             static_cast<std::int64_t>(options_.maxSyncedConnections)}));
    for (const auto& omission : omitted) {
        // There is no default, so a new reason needs its own case here or the omission goes
        // untold.
        switch (omission.reason) {
            case CloudFetchOmission::Reason::unreadable:
                // Gathered first and named together in one paragraph after the loop; the other
                // reasons add a paragraph for each omission.
                files.push_back(omission.place);
                break;
            case CloudFetchOmission::Reason::tooManyWriters:
                paragraphs.push_back(localizedFormat(
                    "%@ in the sync folder holds the folders of more than %lld computers. Tallimo reads the first "
                    "%lld; remove the folders of computers that no longer sync.",
                    {omission.place, static_cast<std::int64_t>(FolderCloudDatabase::kMaxWriters),
                     static_cast<std::int64_t>(FolderCloudDatabase::kMaxWriters)}));
                break;
            case CloudFetchOmission::Reason::tooManyRecords:
                paragraphs.push_back(localizedFormat(
                    "%@ in the sync folder holds more than %lld connections. Tallimo reads the first %lld.",
                    {omission.place, static_cast<std::int64_t>(FolderCloudDatabase::kMaxRecordsPerWriter),
                     static_cast<std::int64_t>(FolderCloudDatabase::kMaxRecordsPerWriter)}));
                break;
            case CloudFetchOmission::Reason::fetchTooLarge:
                paragraphs.push_back(localized(
                    "The sync folder holds more changes than Tallimo reads in one sync. The rest follows with the "
                    "next syncs."));
                break;
        }
    }
    if (!files.empty())
        paragraphs.push_back(localizedFormat(
            "Some items in the sync folder are links, not plain files, too large or unreadable, and were skipped: %@.",
            {placeList(files)}));
    // Drops the notice but leaves status_.errorMessage alone, as the message there may come from
    // another failure. publishSettled clears it once the sync has settled.
    if (paragraphs.empty()) {
        fetchNotice_.reset();
        return;
    }
    std::string text;
    for (const auto& paragraph : paragraphs) {
        if (!text.empty()) text += "\n\n";
        text += paragraph;
    }
    // The copy in fetchNotice_ lets reportFailure tell this notice from an ordinary failure by
    // comparing texts, and leave it standing while a retry is pending.
    fetchNotice_ = text;
    status_.errorMessage = fetchNotice_;
    status_.phase = localized("Sync needs attention");
    publish();
}

}  // namespace tallimo
