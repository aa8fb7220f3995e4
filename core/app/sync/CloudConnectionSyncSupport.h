/*
 * Sorts the errors of the cloud database and turns them into what the user reads. An exception is
 * first narrowed to a CloudError, whose code then tells whether a step may be tried again or was a
 * cancellation, and which texts explain it. Code 2 is a container: the same functions look into
 * its item errors recursively. The storage keys of an account's document are built here too, as
 * nested prefixes, so a changed prefix no longer finds rows written under the old one.
 */
#pragma once
// What the files of CloudConnectionSyncController share: its log, its texts (localisation keys)
// and the reading of the database's errors.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo::sync_detail {

inline const Logger& syncLog() {
    static const Logger log("ConnectionSync");
    return log;
}

inline constexpr const char* kStoredOnThisDevice = "Stored on this device only";
inline constexpr const char* kUnreadableCache = "The sync cache could not be read. Your local library is unchanged.";
inline constexpr const char* kUnreadableRecord =
    "A synced connection could not be read. Update Tallimo on both computers and try again.";
inline constexpr const char* kAccountChanged =
    "Your sync folder changed. Switched to local connections. Enable sync again to use the current sync folder.";
inline constexpr const char* kZoneRemoved = "The synced library was removed. Switched to local connections.";
inline constexpr const char* kChooseFolder = "Choose a sync folder, then try again.";
inline constexpr const char* kBlockedPlace =
    "The sync folder holds a link or another unexpected item at %@, where Tallimo keeps its own files. Tallimo does "
    "not follow it and wrote nothing there; remove it, then try Sync Now.";
inline constexpr const char* kTwinFound =
    "Another computer syncs under this computer's identity, most likely because Tallimo's data was copied to it. "
    "This computer now syncs under a new identity and sent its connections again; the other computer's changes "
    "are kept.";
inline constexpr const char* kGenericFailure = "Sync could not finish. Try again later or contact support.";

/// Where earlier versions stored the whole document as one value.
inline std::string documentKey(const std::optional<std::string>& account) {
    // Account "a" gives "icloud.a.document"; no account gives "icloud.-.document".
    return "icloud." + account.value_or("-") + ".document";
}
/// The document's rows: the header and one per entry (by record name), each under this prefix.
/// (Earlier versions also kept a stamp of their latest store there, "stored", which nothing reads.)
inline std::string rowPrefix(const std::optional<std::string>& account) { return documentKey(account) + "."; }
inline constexpr const char* kHeaderRow = "state";
inline constexpr const char* kEntryRow = "entry.";

// The caught error is gone once its handler ends, so it is copied into the caller's `storage` and
// the returned pointer lives as long as that. Null means no error or one of another type, and
// `storage` is then untouched.
inline const CloudError* cloudErrorOf(const std::exception_ptr& error, CloudError& storage) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& e) {
        storage = e;
        return &storage;
    } catch (...) {
        return nullptr;
    }
}

inline bool isCancellationCode(const CloudError& error);

inline bool isRetryableCode(const CloudError& error) {
    switch (error.code()) {
        case 3:
        case 4:
        case 6:
        case 7:
        case 9:
        case 23:
        case 36:
            return true;
        // Every item that counts must be retryable, and at least one must count. Items 7 and 22
        // give true, 7 and 5 give false, and 22 alone gives false because `any` stays unset.
        case 2: {
            bool any = false;
            for (const auto& [name, item] : error.itemErrors) {
                if (!item || item->code() == 22 || isCancellationCode(*item)) continue;
                if (!isRetryableCode(*item)) return false;
                any = true;
            }
            return any;
        }
        default:
            return false;
    }
}

inline bool isCancellationCode(const CloudError& error) {
    if (error.code() == 20) return true;
    // The emptiness check matters: all_of over no items is true, which would make a bare code 2 a
    // cancellation.
    if (error.code() != 2 || error.itemErrors.empty()) return false;
    return std::all_of(error.itemErrors.begin(), error.itemErrors.end(),
                       [](const auto& item) { return item.second && isCancellationCode(*item.second); });
}

// Up to three places, then how many more.
inline std::string placeList(const std::vector<std::string>& places) {
    // Places a, b, c, d, e become "a, b, c and 2 more"; an empty list gives an empty text.
    constexpr std::size_t kShown = 3;
    std::string text;
    for (std::size_t i = 0; i < places.size() && i < kShown; ++i) {
        if (!text.empty()) text += ", ";
        text += places[i];
    }
    if (places.size() > kShown)
        text = localizedFormat("%@ and %lld more", {text, static_cast<std::int64_t>(places.size() - kShown)});
    return text;
}

// Appends at least one text per call, from the most specific source to the least: a blocked place,
// the item errors, the folder's cause, then the bare code.
inline void failureMessages(const CloudError& error, int depth, std::vector<std::string>& out) {
    if (!error.place.empty()) {
        out.push_back(localizedFormat(kBlockedPlace, {error.place}));
        return;
    }
    // Starting from depth 0, containers at depths 0, 1 and 2 are opened; one at depth 3 is
    // described by its own cause or code.
    if (error.code() == 2 && depth <= 2 && !error.itemErrors.empty()) {
        std::vector<const CloudError*> kept;
        for (const auto& [name, item] : error.itemErrors) {
            if (!item || isCancellationCode(*item) || item->code() == 22) continue;
            kept.push_back(item.get());
        }
        // With nothing but cancellations, code 22 and null items inside, the container falls
        // through and is described itself.
        if (!kept.empty()) {
            for (const auto* item : kept) failureMessages(*item, depth + 1, out);
            return;
        }
    }
    // A folder's refusal names its own cause (read-only, no permission, ...), which a code alone
    // cannot tell apart.
    if (error.cause != CloudFolderCause::unknown) {
        out.push_back(error.message());
        return;
    }
    out.push_back(CloudConnectionSyncController::cloudErrorMessage(error.code()));
}

}  // namespace tallimo::sync_detail
