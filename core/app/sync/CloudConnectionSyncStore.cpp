#include "core/app/sync/CloudConnectionSyncController.h"

#include <utility>
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/services/providers/KeychainStore.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

// When the sync stores, and what it does with how a store ended. The storing itself, and what a
// refused store owes, are store_'s (SyncedLibraryStore).

namespace tallimo {

using namespace sync_detail;

namespace {

// The failure of one store, numbered as the store numbers it: a later store that lands takes it
// back, whichever of the two outcomes is heard of first.
class StoreFailure final : public CloudConnectionSyncController::SyncFailure {
public:
    StoreFailure(std::string text, std::uint64_t store) : SyncFailure(std::move(text)), store(store) {}
    const std::uint64_t store;
};

}  // namespace

void CloudConnectionSyncController::loadDocument() {
    // Rows a failed store left unstored go first (under their own account), so nothing is lost
    // to the read below.
    if (store_.hasUnstored() || libraryBehind_ || savePosted_) {
        try {
            saveNow();
        } catch (...) {
            syncLog().error("The sync document could not be stored before another was read");
        }
    }
    const bool migrate = store_.load(account_);
    status_.lastSynced = document_.lastSynced;
    status_.pendingCount = static_cast<int>(document_.pendingCount());
    publish();
    if (migrate) {
        // Into rows, in one transaction that also removes the single value.
        for (const auto& [name, entry] : document_.entries) document_.changed.insert(name);
        saveNow();
    }
}

void CloudConnectionSyncController::saveDocument() {
    status_.lastSynced = document_.lastSynced;
    status_.pendingCount = static_cast<int>(document_.pendingCount());
    publish();
    // Stored once the turn's events are handled: a burst of saves (a fetch's records, the engine's
    // state, the time of the sync) is one store, made after the event's own records are gone. A
    // store with a library (an edit) is made at once and takes these rows with it.
    if (savePosted_) return;
    savePosted_ = true;
    jobs_.post([this] {
        if (!savePosted_) return;
        try {
            saveNow();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    });
}

void CloudConnectionSyncController::saveNow() {
    // What a fetch under way merged goes with its library, which the catalog then hears of.
    if (libraryBehind_ && storesLibrary()) {
        savePosted_ = false;
        return applyDocumentToLibrary();
    }
    // A library whose store failed goes again with the rows (made the active one again when that
    // is what failed).
    if (store_.activationOwed() && storesLibrary()) return storeChanges(documentLibrary(), true);
    if (store_.libraryOwed() && storesLibrary()) return storeChanges(documentLibrary());
    // Sync switched off meanwhile: the account's own library, owed from a refused store, still
    // lands with its rows (under its own key, not the active one), so a quit never finds them
    // disagreeing.
    if (store_.libraryOwed() && store_.documentAccount() && !status_.syncRequested)
        return storeChanges(documentLibrary());
    storeChanges(nullptr);
}

void CloudConnectionSyncController::storeChanges(Library library, bool activate, bool publishLibrary) {
    savePosted_ = false;
    SyncedLibraryStore::Write how;
    if (activate) how.activate = account_;
    how.publishLibrary = publishLibrary;
    how.holdEngine = holdEngineForStore_ ? engine_.get() : nullptr;
    store_.write(std::move(library), how);
}

bool CloudConnectionSyncController::storesLibrary() const {
    return status_.enabled && account_ && defaults_ && store_.documentAccount() == account_ &&
           (activeCloudAccount() == account_ || store_.activationOwed());
}

void CloudConnectionSyncController::beforeSending(ConnectionSyncEngine& engine,
                                                  std::function<void(std::exception_ptr)> go) {
    if (engine_.get() != &engine) return go(nullptr);
    // Behind every store queued so far: a record goes only once the row that notes it is stored.
    store_.whenStored(sendingNames_, [go = std::move(go)](bool stored) {
        go(stored ? nullptr : std::make_exception_ptr(SyncFailure(localized(kUnreadableCache))));
    });
}

void CloudConnectionSyncController::documentStateChanged() {
    status_.lastSynced = document_.lastSynced;
    status_.pendingCount = static_cast<int>(document_.pendingCount());
    publish();
}

void CloudConnectionSyncController::storeReleased(ConnectionSyncEngine* engine) {
    if (engine_.get() == engine) engine->resume();
}

void CloudConnectionSyncController::storeFailed(const std::string& text, std::uint64_t store) {
    // As a failed store within a sync: the sync fails, and the next one reads the folder afresh.
    recordCycleFailure(std::make_exception_ptr(StoreFailure(text, store)));
}

void CloudConnectionSyncController::storeOwed() {
    try {
        saveNow();
    } catch (...) {
        reportFailure(std::current_exception(), false);
    }
}

bool CloudConnectionSyncController::supersededStoreFailure(const std::exception_ptr& error) const {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const StoreFailure& failure) {
        return store_.superseded(failure.store);
    } catch (...) {
        return false;
    }
}

void CloudConnectionSyncController::storeRecovered(const std::optional<std::string>& shown) {
    // A sync under way that a refused store failed goes on: a later store landed.
    if (supersededStoreFailure(cycleError_)) cycleError_ = nullptr;
    // An enabling that a refused store ended goes on by itself once the disk takes writes again,
    // rather than leaving the local library shown beside a sync that is asked for.
    if (status_.syncRequested && !status_.enabled && !status_.isBusy) jobs_.post([this] { resumeIfNeeded(); });
    if (!shown || status_.errorMessage != shown) return;
    status_.errorMessage.reset();
    status_.phase = localized(status_.enabled ? "Ready to sync" : kStoredOnThisDevice);
    publish();
    // What waited for the store is sent by the next automatic sync.
    markUpToDateIfSettled();
}

void CloudConnectionSyncController::libraryStoreFailed(const std::optional<std::string>& text) {
    if (status_.libraryStoreFailure == text) return;
    if (status_.libraryStoreFailure && status_.errorMessage == status_.libraryStoreFailure)
        status_.errorMessage.reset();
    status_.libraryStoreFailure = text;
    if (status_.libraryStoreFailure) status_.errorMessage = status_.libraryStoreFailure;
    publish();
}

}  // namespace tallimo
