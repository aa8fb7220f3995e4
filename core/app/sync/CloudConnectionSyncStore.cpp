#include "core/app/sync/CloudConnectionSyncController.h"

#include <utility>
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/PreferencesProblems.h"
#include "core/services/providers/KeychainStore.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

// When the sync stores. The storing itself is store_'s (SyncedLibraryStore); what the disk refuses
// is the suite's to owe, and the catalog says so through libraryStoreFailed().

namespace tallimo {

using namespace sync_detail;

void CloudConnectionSyncController::loadDocument() {
    // Rows not handed to the writer yet go first (under their own account), so nothing is lost to
    // the read below.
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
    UserChanges::merge(deferredSave_, UserChanges::current());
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
    storeChanges(nullptr);
}

void CloudConnectionSyncController::storeChanges(Library library, bool activate, bool publishLibrary) {
    savePosted_ = false;
    // The rows a held save was for go with this store, and so do the user's changes it carried.
    const UserChanges::Carrying carrying(std::exchange(deferredSave_, {}));
    SyncedLibraryStore::Write how;
    if (activate) how.activate = account_;
    how.publishLibrary = publishLibrary;
    how.holdEngine = holdEngineForStore_ ? engine_.get() : nullptr;
    store_.write(std::move(library), how);
}

bool CloudConnectionSyncController::storesLibrary() const {
    return status_.enabled && account_ && defaults_ && store_.documentAccount() == account_ &&
           activeCloudAccount() == account_;
}

void CloudConnectionSyncController::beforeSending(ConnectionSyncEngine& engine,
                                                  std::function<void(std::exception_ptr)> go) {
    if (engine_.get() != &engine) return go(nullptr);
    // Behind every store queued so far: a record goes only once the row that notes it is stored.
    // While the disk refuses it, nothing is sent, and the sync says why.
    store_.whenStored([this, alive = std::weak_ptr<int>(alive_), go = std::move(go)](bool stored) {
        if (stored || !alive.lock()) return go(nullptr);
        const auto owed = defaults_ ? defaults_->owed() : std::nullopt;
        go(std::make_exception_ptr(
            SyncFailure(owed ? storeFailureMessage(owed->failure) : localized(kUnreadableCache))));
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

void CloudConnectionSyncController::noteOwedChanges() {
    const auto owed = defaults_ ? defaults_->owed() : std::nullopt;
    libraryStoreFailed(owed ? std::optional<std::string>(storeFailureMessage(owed->failure)) : std::nullopt);
}

void CloudConnectionSyncController::libraryStoreFailed(const std::optional<std::string>& text) {
    if (status_.libraryStoreFailure == text) return;
    const bool recovered = status_.libraryStoreFailure && !text;
    if (status_.libraryStoreFailure && status_.errorMessage == status_.libraryStoreFailure)
        status_.errorMessage.reset();
    status_.libraryStoreFailure = text;
    if (status_.libraryStoreFailure) status_.errorMessage = status_.libraryStoreFailure;
    if (recovered) {
        status_.phase = localized(status_.enabled ? "Ready to sync" : kStoredOnThisDevice);
        // An enabling that a refused store ended goes on by itself once the disk takes writes
        // again; what waited for the store is sent by the next automatic sync.
        if (status_.syncRequested && !status_.enabled && !status_.isBusy) jobs_.post([this] { resumeIfNeeded(); });
        markUpToDateIfSettled();
    }
    publish();
}

}  // namespace tallimo
