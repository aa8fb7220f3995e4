#include "core/app/sync/CloudConnectionSyncController.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "core/services/credentials/ConnectionSecrets.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

namespace tallimo {

using namespace sync_detail;

CloudConnectionSyncController::CloudConnectionSyncController(MainQueue& mainQueue, Clock& clock, Options options)
    : mainQueue_(mainQueue),
      clock_(clock),
      options_(std::move(options)),
      writer_(options_.writer ? *options_.writer : BackgroundWriter::shared()),
      defaults_(options_.defaults),
      storeState_(std::make_shared<StoreState>()) {
    if (!options_.makeDatabase) {
        options_.makeDatabase = [](const std::string& folder, const std::string& writer) {
            return std::make_shared<FolderCloudDatabase>(folder, writer);
        };
    }
    if (!options_.credentials.accountIdentity)
        options_.credentials.accountIdentity = [](const AccountConnectionRecord& r) {
            return ConnectionSecrets::accountIdentity(r);
        };
    if (!options_.credentials.hasUsableCredentials)
        options_.credentials.hasUsableCredentials = [](const AccountConnectionRecord& r) {
            return ConnectionSecrets::hasUsableCredentials(r);
        };
    if (!options_.credentials.copyToCloud)
        options_.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string& account) {
            return ConnectionSecrets::migrateLegacyCredentials(r, account);
        };
    // Behind the library writes queued before it (the suites write behind on the same writer), so
    // the widget host never reloads before the new library is stored; nor does the main thread
    // wait for the request's disk sync.
    if (!options_.reloadAllTimelines)
        options_.reloadAllTimelines = [&writer = writer_] { writer.post([] { WidgetCenter::reloadAllTimelines(); }); };

    const auto active = activeCloudAccount();
    enabled_ = active.has_value();
    phase_ = localized(kStoredOnThisDevice);
    const auto stored = defaults_ ? defaults_->boolean(kSyncRequestedKey) : std::nullopt;
    syncRequested_ = stored.value_or(enabled_);
    if (defaults_) defaults_->setBoolean(kSyncRequestedKey, syncRequested_);
    if (active) {
        account_ = active;
        phase_ = localized("Ready to sync");
        try {
            loadDocument();
            adoptStoredLibrary();
            refreshStatus();
        } catch (const std::exception&) {
            // The cache stays as it is for a later look; this launch uses the local library.
            enabled_ = false;
            startLibrary_.reset();
            if (defaults_) defaults_->remove(kActiveCloudAccountKey);
            phase_ = localized(kStoredOnThisDevice);
            errorMessage_ = localized(kUnreadableCache);
        }
    }
    // A change of the library or the document that could not be stored (a full disk) is not synced.
    if (defaults_) {
        storeFailures_ = defaults_->storeFailed.connectScoped(
            [this, poster = jobs_.poster()](const PreferencesStoreFailure& failure) {
                poster.post([this, failure] { preferencesNotStored(failure); });
            });
    }
    // The first automatic step once the application runs: the engine starts (or sync is enabled
    // again after a failed attempt) without waiting for a window.
    if (syncRequested_) {
        jobs_.post([this] { resumeIfNeeded(); });
    }
}

void CloudConnectionSyncController::syncInForeground() {
    // Automatic work: a failure waits for the next try and is not put before the user who only
    // brought a window to the front.
    if (isDemoMode) return;
    std::weak_ptr<int> alive = alive_;
    resumeIfNeeded([this, alive] {
        if (alive.lock() && syncRequested_) refreshStatus();
    });
}

CloudConnectionSyncController::~CloudConnectionSyncController() {
    // A save waiting for the end of the turn goes to the writer now, which stores it before the
    // process ends. (Dropped, as when the app dies, it would only be derived again: what it holds
    // comes with the next fetch or send.)
    if (savePosted_) {
        try {
            saveNow();
        } catch (...) {
        }
    }
    alive_.reset();
    engine_.reset();
}

// Published state.

void CloudConnectionSyncController::publish() { changed.emit(Property::status); }

void CloudConnectionSyncController::setPhase(const std::string& key) {
    phase_ = localized(key);
    publish();
}

void CloudConnectionSyncController::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    publish();
}

void CloudConnectionSyncController::setSyncRequested(bool value) {
    syncRequested_ = value;
    if (defaults_) defaults_->setBoolean(kSyncRequestedKey, value);
    publish();
}

void CloudConnectionSyncController::updateBusy() {
    isBusy_ = manualSyncInProgress_ || activating_ || fetching_ || sending_;
    publish();
}

std::string CloudConnectionSyncController::statusSymbolName() const {
    if (isBusy_) return "arrow.triangle.2.circlepath.icloud";
    if (errorMessage_) return "exclamationmark.icloud";
    if (!syncRequested_) return "icloud.slash";
    if (waitingForCredentials_ >= 1) return "key.icloud";
    if (pendingCount_ >= 1 || waitingForAutomaticRetry_) return "icloud.and.arrow.up";
    if (!lastSynced_) return "icloud";
    return "checkmark.icloud";
}

std::string CloudConnectionSyncController::statusTitle() const {
    if (isBusy_) return localized("Syncing…");
    // The catalog's own library (sync off) that the disk refused: nothing of the sync failed.
    if (libraryStoreFailure_ && errorMessage_ == libraryStoreFailure_) return localized("Changes not saved yet");
    if (errorMessage_) return localized("Sync incomplete");
    if (!syncRequested_) return localized("Off");
    if (waitingForAutomaticRetry_) return localized("Waiting to sync");
    if (waitingForCredentials_ >= 1) return localized("Sign-in details not synced yet");
    if (pendingCount_ >= 1) return localized("Waiting to sync");
    if (!lastSynced_) return localized("Ready to sync");
    return localized("Synced");
}

// Library storage in the shared suite.

std::optional<std::string> CloudConnectionSyncController::activeCloudAccount() const {
    if (!defaults_) return std::nullopt;
    return defaults_->string(kActiveCloudAccountKey);
}

void CloudConnectionSyncController::adoptStoredLibrary() {
    if (!defaults_ || !account_) return;
    const auto records = document_.activeConnectionsInPlace();
    const auto bytes = defaults_->sharedData("icloud." + *account_ + ".connections");
    auto library = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
    const bool same =
        library && library->size() == records.size() &&
        std::equal(library->begin(), library->end(), records.begin(),
                   [](const AccountConnectionRecord& a, const AccountConnectionRecord* b) { return a == *b; });
    if (same) {
        startLibrary_ = documentLibrary();
        return;
    }
    if (library && !library->empty() && documentMigrated_) {
        // Earlier versions stored the library first and the document after it, apart: an edit the
        // document lacks was made after it. It is staged now, as its save would have staged it,
        // instead of the older document overwriting it.
        libraryDidChange(*library);
        phase_ = localized("Ready to sync");
        return;
    }
    // Stored with the rows it came with (or missing, or unreadable and kept aside): the document's,
    // published at once for the catalog, which reads it next.
    keepAside_ = bytes != nullptr;
    auto fromDocument = documentLibrary();
    storeChanges(fromDocument, false, true);
    startLibrary_ = std::move(fromDocument);
}

std::shared_ptr<const std::vector<AccountConnectionRecord>> CloudConnectionSyncController::takeStartLibrary() {
    // Only while it is still the active library this controller stores.
    if (!storesLibrary()) startLibrary_.reset();
    return std::exchange(startLibrary_, nullptr);
}

std::optional<std::vector<AccountConnectionRecord>> CloudConnectionSyncController::loadLocalLibrary() const {
    if (!defaults_) return std::vector<AccountConnectionRecord>{};
    const auto bytes = defaults_->data(kLocalLibraryKey);
    if (!bytes) return std::vector<AccountConnectionRecord>{};
    return AccountConnectionRecord::decodeLibrary(*bytes);
}

std::string CloudConnectionSyncController::writerID() {
    if (defaults_) {
        if (const auto stored = defaults_->string(kWriterKey)) return *stored;
    }
    const std::string writer = Uuid::random().uuidString();
    if (defaults_) defaults_->setString(kWriterKey, writer);
    return writer;
}

std::optional<std::string> CloudConnectionSyncController::syncFolder() const {
    if (!defaults_) return std::nullopt;
    auto folder = defaults_->string(kSyncFolderKey);
    if (folder && folder->empty()) return std::nullopt;
    return folder;
}

void CloudConnectionSyncController::chooseSyncFolder(const std::string& folder) {
    if (syncFolder() == folder) return;
    const bool wanted = syncRequested_;
    if (enabled_ || engine_) disable();
    if (defaults_) defaults_->setString(kSyncFolderKey, folder);
    database_.reset();
    publish();
    if (wanted || !enabled_) enable(true);
}

std::shared_ptr<CloudDatabase> CloudConnectionSyncController::database() {
    const auto folder = syncFolder();
    if (!folder) return nullptr;
    const std::string writer = writerID();
    if (!database_ || databaseFolder_ != *folder || databaseWriter_ != writer) {
        database_ = options_.makeDatabase(*folder, writer);
        databaseFolder_ = *folder;
        databaseWriter_ = writer;
    }
    return database_;
}

// The account check.

void CloudConnectionSyncController::fetchAccountKey(
    std::function<void(std::optional<std::string>, std::exception_ptr)> done) {
    auto db = database();
    if (!db) {
        done(std::nullopt, std::make_exception_ptr(SyncFailure(localized(kChooseFolder))));
        return;
    }
    struct Outcome {
        std::optional<std::string> key;
        std::exception_ptr error;
    };
    jobs_.run(
        [db](std::stop_token stop) {
            Outcome outcome;
            try {
                const auto account = db->account(stop);
                if (account.status != CloudAccountStatus::available) throw SyncFailure(localized(kChooseFolder));
                outcome.key = accountKey(account.userRecordName);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        },
        [done = std::move(done)](Outcome outcome) { done(outcome.key, outcome.error); });
}

// Enabling, syncing, pausing.

void CloudConnectionSyncController::enable(bool userInitiated, std::function<void()> done) {
    if (!done) done = [] {};
    if (isDemoMode || isBusy_ || enabled_) return done();
    setSyncRequested(true);
    manualSyncInProgress_ = true;
    userInitiatedSync_ = userInitiated;
    errorMessage_.reset();
    phase_ = localized("Checking the sync folder…");
    updateBusy();
    const Uuid g = generation_;
    fetchAccountKey([this, g, done](std::optional<std::string> key, std::exception_ptr error) {
        if (error) return enableFailed(error, g, done);
        if (generation_ != g) {
            finishManualSync(g);
            return done();
        }
        if (engine_ && account_ && *account_ != *key) {
            handleAccountChange();
            finishManualSync(g);
            return done();
        }
        account_ = key;
        try {
            loadDocument();
            startEngine();
        } catch (...) {
            return enableFailed(std::current_exception(), g, done);
        }
        if (!engine_) {
            finishManualSync(g);
            return done();
        }
        cycleError_ = nullptr;
        cycleCancelled_ = false;
        setPhase("Downloading connections…");
        ConnectionSyncEngine* engine = engine_.get();
        engine->fetchChanges([this, g, done, engine](std::exception_ptr fetchError) {
            if (fetchError) return enableFailed(fetchError, g, done);
            if (cycleError_) return enableFailed(cycleError_, g, done);
            if (cycleCancelled_) return enableFailed(std::make_exception_ptr(CancelledError()), g, done);
            if (generation_ != g) {
                finishManualSync(g);
                return done();
            }
            needsSuccessfulFetch_ = false;
            activateCloudLibrary([this, g, done, engine](std::exception_ptr activationError) {
                if (activationError) return enableFailed(activationError, g, done);
                if (generation_ != g) {
                    finishManualSync(g);
                    return done();
                }
                sendPendingChanges(engine, [this, g, done](std::exception_ptr sendError) {
                    if (sendError) return enableFailed(sendError, g, done);
                    finishManualSync(g);
                    done();
                });
            });
        });
    });
}

void CloudConnectionSyncController::enableFailed(std::exception_ptr error, const Uuid& g, const Done& done) {
    if (generation_ != g) {
        finishManualSync(g);
        return done();
    }
    reportFailure(error, !userInitiatedSync_);
    if (!enabled_ && !isRetryable(error)) {
        auto old = takeEngine();
        fetching_ = false;
        sending_ = false;
        updateBusy();
        dropEngine(std::move(old));
    }
    finishManualSync(g);
    done();
}

void CloudConnectionSyncController::finishManualSync(const Uuid& g) {
    if (generation_ != g) return;
    manualSyncInProgress_ = false;
    userInitiatedSync_ = false;
    updateBusy();
}

void CloudConnectionSyncController::handleAccountChange() {
    disable();
    setErrorMessage(localized(kAccountChanged));
}

void CloudConnectionSyncController::syncNow(std::function<void()> done) {
    if (!done) done = [] {};
    if (isDemoMode) return done();
    if (synchronizationWaiters_) {
        // A second request joins the running one.
        synchronizationWaiters_->push_back(std::move(done));
        return;
    }
    if (!syncRequested_ || isBusy_) return done();
    const Uuid g = generation_;
    auto waiters = std::make_shared<std::vector<Done>>();
    waiters->push_back(std::move(done));
    synchronizationWaiters_ = waiters;
    // The run keeps its own waiters: a pause or switch-off lets go of the run, but whoever waits
    // for it still hears when it has ended.
    auto finished = [this, g, waiters] {
        if (generation_ == g && synchronizationWaiters_ == waiters) synchronizationWaiters_.reset();
        auto callbacks = std::move(*waiters);
        waiters->clear();
        for (auto& callback : callbacks) callback();
    };
    if (enabled_)
        performSyncCycle(finished);
    else
        enable(true, finished);
}

void CloudConnectionSyncController::performSyncCycle(const Done& done) {
    if (isDemoMode || !enabled_ || isBusy_) return done();
    manualSyncInProgress_ = true;
    userInitiatedSync_ = true;
    errorMessage_.reset();
    cycleError_ = nullptr;
    cycleCancelled_ = false;
    updateBusy();
    const Uuid g = generation_;
    auto fail = [this, g, done](std::exception_ptr error) {
        if (generation_ == g) reportFailure(error, false);
        refreshStatus();
        finishManualSync(g);
        done();
    };
    fetchAccountKey([this, g, done, fail](std::optional<std::string> key, std::exception_ptr error) {
        if (error) return fail(error);
        if (generation_ != g) {
            finishManualSync(g);
            return done();
        }
        if (!account_ || *account_ != *key) {
            handleAccountChange();
            finishManualSync(g);
            return done();
        }
        try {
            if (!engine_) loadDocument();
            startEngine();
        } catch (...) {
            return fail(std::current_exception());
        }
        if (!engine_) {
            finishManualSync(g);
            return done();
        }
        setPhase("Downloading connections…");
        ConnectionSyncEngine* engine = engine_.get();
        engine->fetchChanges([this, g, done, fail, engine](std::exception_ptr fetchError) {
            if (fetchError) return fail(fetchError);
            if (cycleError_) return fail(cycleError_);
            if (cycleCancelled_) return fail(std::make_exception_ptr(CancelledError()));
            if (generation_ != g) {
                finishManualSync(g);
                return done();
            }
            needsSuccessfulFetch_ = false;
            // The fetch stored the library it changed; only one still owed goes now.
            if (libraryBehind_ || libraryOwed_) applyDocumentToLibrary();
            sendPendingChanges(engine, [this, g, done, fail](std::exception_ptr sendError) {
                if (sendError) return fail(sendError);
                refreshStatus();
                finishManualSync(g);
                done();
            });
        });
    });
}

void CloudConnectionSyncController::sendPendingChanges(ConnectionSyncEngine* engine,
                                                       std::function<void(std::exception_ptr)> done) {
    if (!engine_ || engine_.get() != engine) return done(nullptr);
    requeuePendingRecords();
    auto settle = [this, engine, done](std::exception_ptr error) {
        if (error) return done(error);
        if (cycleError_) return done(cycleError_);
        if (cycleCancelled_) return done(std::make_exception_ptr(CancelledError()));
        if (!engine_ || engine_.get() != engine) return done(nullptr);
        if (document_.pendingCount() > 0 || !engine->pendingRecordSaves().empty() ||
            engine->hasPendingDatabaseChanges()) {
            setPhase("Changes waiting to upload");
            return done(nullptr);
        }
        document_.lastSynced = clock_.now();
        try {
            saveDocument();
        } catch (...) {
            return done(std::current_exception());
        }
        publishSettled();
        refreshStatus();
        done(nullptr);
    };
    if (!engine->pendingRecordSaves().empty() || engine->hasPendingDatabaseChanges()) {
        setPhase("Uploading changes…");
        engine->sendChanges(settle);
    } else {
        settle(nullptr);
    }
}

void CloudConnectionSyncController::resumeIfNeeded(std::function<void()> done) {
    if (!done) done = [] {};
    if (isDemoMode || !syncRequested_ || manualSyncInProgress_ || engine_) return done();
    if (!enabled_) return enable(false, done);
    try {
        startEngine();
    } catch (...) {
        reportFailure(std::current_exception(), true);
    }
    done();
}

void CloudConnectionSyncController::pauseForDemoMode() {
    generation_ = Uuid::random();
    auto old = takeEngine();
    synchronizationWaiters_.reset();
    manualSyncInProgress_ = false;
    activating_ = false;
    userInitiatedSync_ = false;
    fetching_ = false;
    sending_ = false;
    updateBusy();
    dropEngine(std::move(old));
}

void CloudConnectionSyncController::disable() {
    generation_ = Uuid::random();
    auto old = takeEngine();
    enabled_ = false;
    activationOwed_ = false;
    setSyncRequested(false);
    manualSyncInProgress_ = false;
    activating_ = false;
    userInitiatedSync_ = false;
    fetching_ = false;
    sending_ = false;
    synchronizationWaiters_.reset();
    if (defaults_) defaults_->remove(kActiveCloudAccountKey);
    phase_ = localized(kStoredOnThisDevice);
    errorMessage_.reset();
    fetchNotice_.reset();
    identityNotice_.reset();
    pendingCount_ = 0;
    waitingForAutomaticRetry_ = false;
    waitingForCredentials_ = 0;
    // Credentials may change while sync is off, unseen by the status: it asks afresh when enabled.
    facts_.clear();
    ++factsGeneration_;
    updateBusy();
    dropEngine(std::move(old));
    if (onConnectionsChanged) onConnectionsChanged();
    options_.reloadAllTimelines();
}

std::unique_ptr<ConnectionSyncEngine> CloudConnectionSyncController::takeEngine() { return std::move(engine_); }

void CloudConnectionSyncController::dropEngine(std::unique_ptr<ConnectionSyncEngine> engine) {
    if (!engine) return;
    engine->cancelOperations();
    // Destroyed from the queue: the engine may be inside one of its own calls right now.
    std::shared_ptr<ConnectionSyncEngine> shared(std::move(engine));
    mainQueue_.post([shared] {});
}

// The document, stored as rows: one per entry beside a header, written with the library they
// belong with.

struct CloudConnectionSyncController::StoreState {
    std::mutex mutex;
    /// Rows whose latest store failed: a send of their records waits until they are stored.
    std::set<std::string> unstored;
    /// Tells this run's stores apart from what an earlier run left.
    const std::string session = Uuid::random().uuidString();
    std::uint64_t stores = 0;
    /// A store failed and none has landed since.
    bool failing = false;
    /// Stores on their way, by account: a refused one is counted until the main thread has taken
    /// back what it owes.
    std::map<std::string, int> pending;
};

namespace {

// From this many bytes of values on, the room a store took is handed back once it is stored.
constexpr std::size_t kLargeStore = 1024 * 1024;

// Thrown inside a store's transaction so that a refused write rolls the whole store back.
struct StoreRefused {};

enum class StoredForm { none, rows, single };

ConnectionSyncDocument readDocument(const PreferencesSuite& suite, const std::optional<std::string>& account,
                                    StoredForm& form) {
    ConnectionSyncDocument document;
    form = StoredForm::none;
    const auto prefix = rowPrefix(account);
    if (const auto header = suite.data(prefix + kHeaderRow)) {
        form = StoredForm::rows;
        document.decodeHeader(*header);
        // The stored rows and those still on their way, in the order they were written.
        const auto entryPrefix = prefix + kEntryRow;
        for (const auto& key : suite.keys()) {
            if (!key.starts_with(entryPrefix)) continue;
            const auto bytes = suite.data(key);
            if (!bytes) continue;
            document.entries.emplace(key.substr(entryPrefix.size()), ConnectionSyncDocument::decodedEntry(*bytes));
        }
    } else if (const auto bytes = suite.data(documentKey(account))) {
        // The one value earlier versions stored.
        form = StoredForm::single;
        document = ConnectionSyncDocument::decoded(*bytes);
    }
    return document;
}

}  // namespace

ConnectionSyncDocument CloudConnectionSyncController::storedDocument(const PreferencesSuite& suite,
                                                                     const std::optional<std::string>& account) {
    StoredForm form;
    return readDocument(suite, account, form);
}

void CloudConnectionSyncController::loadDocument() {
    // Rows a failed store left unstored go first (under their own account), so nothing is lost
    // to the read below.
    if (!document_.changed.empty() || !encodedRows_.empty() || libraryOwed_ || libraryBehind_ || savePosted_) {
        try {
            saveNow();
        } catch (...) {
            syncLog().error("The sync document could not be stored before another was read");
        }
    }
    // What a store of the document held still owes stays with its account, whichever is loaded
    // now: the rows on disk lack what the disk refused.
    activationOwed_ = false;
    if (documentAccount_ == account_ && owes(account_)) {
        lastSynced_ = document_.lastSynced;
        pendingCount_ = static_cast<int>(document_.pendingCount());
        publish();
        return;
    }
    if (owes(documentAccount_)) holdDocument();
    if (takeHeldDocument()) return;
    StoredForm form = StoredForm::none;
    auto loaded = defaults_ ? readDocument(*defaults_, account_, form) : ConnectionSyncDocument{};
    document_ = std::move(loaded);
    documentAccount_ = account_;
    documentReplaced_ = false;
    libraryOwed_ = false;
    storedHeader_.reset();
    if (form == StoredForm::rows) storedHeader_ = document_.headerState();
    storedLastSynced_ = document_.lastSynced;
    oldDocumentStored_ = form == StoredForm::single;
    documentMigrated_ = oldDocumentStored_;
    lastSynced_ = document_.lastSynced;
    pendingCount_ = static_cast<int>(document_.pendingCount());
    publish();
    if (oldDocumentStored_) {
        // Into rows, in one transaction that also removes the single value.
        for (const auto& [name, entry] : document_.entries) document_.changed.insert(name);
        saveNow();
    }
}

void CloudConnectionSyncController::saveDocument() {
    lastSynced_ = document_.lastSynced;
    pendingCount_ = static_cast<int>(document_.pendingCount());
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
    if (activationOwed_ && storesLibrary()) return storeChanges(documentLibrary(), true);
    if (libraryOwed_ && storesLibrary()) return storeChanges(documentLibrary());
    storeChanges(nullptr);
}

bool CloudConnectionSyncController::storesLibrary() const {
    return enabled_ && account_ && defaults_ && documentAccount_ == account_ &&
           (activeCloudAccount() == account_ || activationOwed_);
}

bool CloudConnectionSyncController::owes(const std::optional<std::string>& account) const {
    {
        std::lock_guard lock(storeState_->mutex);
        const auto found = storeState_->pending.find(account.value_or(std::string()));
        if (found != storeState_->pending.end() && found->second > 0) return true;
    }
    if (account == documentAccount_)
        return libraryOwed_ || activationOwed_ || !document_.changed.empty() || !encodedRows_.empty();
    const auto held = heldDocuments_.find(account.value_or(std::string()));
    return held != heldDocuments_.end() &&
           (held->second.libraryOwed || !held->second.document.changed.empty() || !held->second.encodedRows.empty());
}

void CloudConnectionSyncController::holdDocument() {
    auto& held = heldDocuments_[documentAccount_.value_or(std::string())];
    held.document = std::move(document_);
    held.storedHeader = storedHeader_;
    held.storedLastSynced = storedLastSynced_;
    held.encodedRows = std::move(encodedRows_);
    held.documentReplaced = documentReplaced_;
    held.oldDocumentStored = oldDocumentStored_;
    held.documentMigrated = documentMigrated_;
    held.libraryOwed = libraryOwed_;
    document_ = ConnectionSyncDocument{};
    encodedRows_.clear();
}

bool CloudConnectionSyncController::takeHeldDocument() {
    const auto found = heldDocuments_.find(account_.value_or(std::string()));
    if (found == heldDocuments_.end()) return false;
    auto held = std::move(found->second);
    heldDocuments_.erase(found);
    document_ = std::move(held.document);
    documentAccount_ = account_;
    storedHeader_ = held.storedHeader;
    storedLastSynced_ = held.storedLastSynced;
    encodedRows_ = std::move(held.encodedRows);
    documentReplaced_ = held.documentReplaced;
    oldDocumentStored_ = held.oldDocumentStored;
    documentMigrated_ = held.documentMigrated;
    libraryOwed_ = held.libraryOwed;
    lastSynced_ = document_.lastSynced;
    pendingCount_ = static_cast<int>(document_.pendingCount());
    publish();
    return true;
}

void CloudConnectionSyncController::storeEnded(const std::optional<std::string>& account,
                                               const std::vector<std::string>& rows, bool hadLibrary, bool activated) {
    {
        std::lock_guard lock(storeState_->mutex);
        --storeState_->pending[account.value_or(std::string())];
    }
    const auto entryPrefix = rowPrefix(account) + kEntryRow;
    const auto remark = [&](ConnectionSyncDocument& document) {
        for (const auto& row : rows) {
            if (row.starts_with(entryPrefix)) document.changed.insert(row.substr(entryPrefix.size()));
        }
    };
    if (account == documentAccount_) {
        remark(document_);
        storedHeader_.reset();
        if (hadLibrary) libraryOwed_ = true;
        // Only while sync is still on for it: a switch-off meanwhile made the local library active.
        if (activated && enabled_ && account_ == account) activationOwed_ = true;
    } else if (const auto held = heldDocuments_.find(account.value_or(std::string())); held != heldDocuments_.end()) {
        remark(held->second.document);
        held->second.storedHeader.reset();
        if (hadLibrary) held->second.libraryOwed = true;
    }
}

void CloudConnectionSyncController::encodeChangedRows() {
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : document_.changed) {
        const auto found = document_.entries.find(name);
        std::optional<PreferenceValue> row;
        if (found != document_.entries.end())
            row = PreferenceValue{PreferenceValue::Data{ConnectionSyncDocument::encodedEntry(found->second)}};
        encodedRows_.insert_or_assign(entryPrefix + name, std::move(row));
    }
    document_.changed.clear();
}

CloudConnectionSyncController::Library CloudConnectionSyncController::documentLibrary() const {
    const auto inPlace = document_.activeConnectionsInPlace();
    auto records = std::make_shared<std::vector<AccountConnectionRecord>>();
    records->reserve(inPlace.size());
    for (const auto* record : inPlace) records->push_back(*record);
    return records;
}

void CloudConnectionSyncController::storeChanges(Library library, bool activate, bool publishLibrary) {
    savePosted_ = false;
    const bool hasLibrary = library != nullptr;
    if (!defaults_) {
        document_.changed.clear();
        encodedRows_.clear();
        lastSynced_ = document_.lastSynced;
        pendingCount_ = static_cast<int>(document_.pendingCount());
        publish();
        return;
    }
    const auto prefix = rowPrefix(documentAccount_);
    const auto entryPrefix = prefix + kEntryRow;
    // Encoded before anything is handed over: what encoding refuses stores nothing, and the caller
    // hears of it. Rows a fetch's earlier pages encoded go too, unless their entry changed since.
    encodeChangedRows();
    PublishedPreferences values;
    std::string libraryKey;
    // The library to encode on the writer (writing the text of a large one held the GUI thread
    // long); its records are shared with the catalog, which only reads them.
    Library later;
    if (library) {
        libraryKey = "icloud." + *account_ + ".connections";
        for (const auto& record : *library) {
            if (!std::isfinite(record.createdAt.secondsSinceReferenceDate))
                throw std::invalid_argument("a connection date is not a finite number");
        }
        if (publishLibrary) {
            auto bytes = AccountConnectionRecord::encodeLibrary(*library);
            if (!bytes) throw std::invalid_argument("a connection could not be encoded");
            values.emplace(libraryKey, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
        } else {
            later = std::move(library);
        }
    }
    std::vector<std::string> rows;
    for (auto& [key, value] : encodedRows_) {
        rows.push_back(key);
        values.insert_or_assign(key, std::move(value));
    }
    encodedRows_.clear();
    if (activate) {
        values.emplace(kActiveCloudAccountKey, PreferenceValue{*account_});
        activationOwed_ = false;
    }
    if (oldDocumentStored_) values.emplace(documentKey(documentAccount_), std::nullopt);
    // The header when more than the time of the last sync changed, or with other rows: a sync that
    // only found the library up to date writes nothing, and its time goes with the next change.
    const bool headerChanged = !storedHeader_ || !document_.headerStateIs(*storedHeader_);
    if (headerChanged || documentReplaced_ ||
        ((!values.empty() || later) && document_.lastSynced != storedLastSynced_)) {
        values.emplace(prefix + kHeaderRow, PreferenceValue{PreferenceValue::Data{document_.encodedHeader()}});
        rows.push_back(prefix + kHeaderRow);
    }
    lastSynced_ = document_.lastSynced;
    pendingCount_ = static_cast<int>(document_.pendingCount());
    publish();
    if (values.empty() && !later) return;
    const std::string stampKey = prefix + kStampRow;
    std::int64_t number = 0;
    {
        std::lock_guard lock(storeState_->mutex);
        number = static_cast<std::int64_t>(++storeState_->stores);
        ++storeState_->pending[documentAccount_.value_or(std::string())];
    }
    values.emplace(stampKey, PreferenceValue{storeState_->session + ":" + std::to_string(number)});
    const bool replace = documentReplaced_;
    keepAside_ = false;
    std::size_t size = 0;
    if (later) {
        for (const auto& record : *later) size += record.name.size();
    }
    for (const auto& [key, value] : values) {
        if (const auto* data = value ? std::get_if<PreferenceValue::Data>(&value->value) : nullptr)
            size += data->bytes.size();
    }
    document_.changed.clear();
    if (headerChanged) storedHeader_ = document_.headerState();
    storedLastSynced_ = document_.lastSynced;
    documentReplaced_ = false;
    oldDocumentStored_ = false;
    if (hasLibrary) libraryOwed_ = false;
    // Published at once (a load and the widget read them), stored behind on the writer together or
    // not at all. A library encoded on the writer is not published: the catalog is handed its
    // records, and nothing else in this process reads a synced library that is not being started.
    // Bytes already stored that do not decode are kept aside first only where the library may be
    // unreadable (the catalog's grown library, or at start): reading a large one back on every
    // store would cost its size again.
    // After a fetch, the engine's next operation waits for its library to land: fetches that come
    // faster than the writer stores would each queue a library of their own, the memory of all of
    // them at once. (A user's edit holds nothing: its send waits for its rows in beforeSending.)
    ConnectionSyncEngine* held = later && holdEngineForStore_ ? engine_.get() : nullptr;
    if (held) held->hold();
    defaults_->transactionLater(
        std::move(values), [libraryKey, entryPrefix, replace, keepAside = keepAside_, later = std::move(later)](
                               PreferencesSuite& suite, const PublishedPreferences& published) mutable {
            if (later && keepAside) {
                auto bytes = AccountConnectionRecord::encodeLibrary(*later);
                if (!bytes) throw StoreRefused{};
                if (!AccountConnectionRecord::writeLibrary(suite, libraryKey,
                                                           PreferenceValue{PreferenceValue::Data{std::move(*bytes)}}))
                    throw StoreRefused{};
            } else if (later) {
                // Encoded record by record twice, to count and then into its row: the text of a large
                // library is never held whole.
                std::size_t length = 2 + (later->empty() ? 0 : later->size() - 1);
                for (const auto& record : *later) length += compactJson(record.toJson()).size();
                const bool written =
                    suite.setDataStreamed(libraryKey, length, [&later](const PreferencesSuite::DataSink& sink) {
                        sink("[");
                        for (std::size_t i = 0; i < later->size(); ++i) {
                            if (i > 0) sink(",");
                            sink(compactJson((*later)[i].toJson()));
                        }
                        sink("]");
                    });
                if (!written) throw StoreRefused{};
            }
            later.reset();
            for (const auto& [key, value] : published) {
                const auto* data = value ? std::get_if<PreferenceValue::Data>(&value->value) : nullptr;
                const bool written =
                    key == libraryKey && keepAside ? AccountConnectionRecord::writeLibrary(suite, key, *value)
                    : data
                        ? suite.setDataStreamed(key, data->bytes.size(),
                                                [data](const PreferencesSuite::DataSink& sink) { sink(data->bytes); })
                    : value ? suite.set(key, *value)
                            : suite.remove(key);
                if (!written) throw StoreRefused{};
            }
            if (!replace) return;
            for (const auto& key : suite.keys()) {
                if (key.starts_with(entryPrefix) && !published.contains(key) && !suite.remove(key))
                    throw StoreRefused{};
            }
        });
    // Right behind it on the writer: whether it landed. The stamp it wrote tells, read from the disk
    // (or a later one of this run, when the suite stores at once rather than on the writer).
    writer_.post([this, defaults = defaults_, state = storeState_, stampKey, number, rows = std::move(rows),
                  hadLibrary = hasLibrary, activated = activate, account = documentAccount_,
                  large = size >= kLargeStore, held, poster = jobs_.poster()]() mutable {
        if (held) {
            poster.post([this, held] {
                if (engine_.get() == held) held->resume();
            });
        }
        // The room a large store's values took goes back to the system: kept by the allocator, it
        // would add to the next peak.
        if (large) releaseFreedMemory();
        const auto stored = defaults->string(stampKey).value_or(std::string());
        const auto prefix = state->session + ":";
        const bool landed =
            stored.starts_with(prefix) && std::stoll(stored.substr(prefix.size())) >= static_cast<long long>(number);
        bool recovered = false;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& row : rows) {
                if (landed)
                    state->unstored.erase(row);
                else
                    state->unstored.insert(row);
            }
            recovered = landed && std::exchange(state->failing, false);
            if (!landed) state->failing = true;
            // A refused store stays counted until the main thread has taken back what it owes.
            if (landed) --state->pending[account.value_or(std::string())];
        }
        if (recovered) poster.post([this] { storeRecovered(); });
        if (landed) return;
        syncLog().error("The sync document could not be stored");
        // `this` is reached only from the main queue, and only while the controller lives.
        poster.post([this, rows = std::move(rows), hadLibrary, activated, account] {
            storeEnded(account, rows, hadLibrary, activated);
            documentNotStored();
            // Stored again by itself (a change meanwhile stores it at once): one try per interval,
            // until one lands.
            storeRetry_.start(kStoreRetrySeconds, [this] {
                try {
                    saveNow();
                } catch (...) {
                    reportFailure(std::current_exception(), false);
                }
            });
        });
    });
}

void CloudConnectionSyncController::beforeSending(ConnectionSyncEngine& engine,
                                                  std::function<void(std::exception_ptr)> go) {
    if (engine_.get() != &engine) return go(nullptr);
    std::vector<std::string> rows;
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : sendingNames_) rows.push_back(entryPrefix + name);
    // Behind every store queued so far: a record goes only once the row that notes it is stored.
    writer_.post([state = storeState_, rows = std::move(rows), poster = jobs_.poster(), go = std::move(go)] {
        bool stored = true;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& row : rows) stored = stored && !state->unstored.contains(row);
        }
        poster.post(
            [go, stored] { go(stored ? nullptr : std::make_exception_ptr(SyncFailure(localized(kUnreadableCache)))); });
    });
}

void CloudConnectionSyncController::documentNotStored() {
    // Switched off meanwhile: the failure is no longer the sync's to show. A store the suite
    // refused is shown with its reason by preferencesNotStored().
    if (!syncRequested_ || (defaults_ && defaults_->lastStoreFailure())) return;
    // As a failed store within a sync: the sync fails, and the next one reads the folder afresh.
    showStoreFailure(localized(kUnreadableCache));
}

void CloudConnectionSyncController::preferencesNotStored(const PreferencesStoreFailure& failure) {
    if (!syncRequested_) return;
    showStoreFailure(storeFailureMessage(failure));
}

void CloudConnectionSyncController::showStoreFailure(const std::string& text) {
    storeFailureShown_ = text;
    recordCycleFailure(std::make_exception_ptr(SyncFailure(text)));
}

void CloudConnectionSyncController::storeRecovered() {
    // A smaller store landed while what a refused one owed is still to be written: it goes now
    // (refused again, it is shown again and retried), instead of waiting for the next edit.
    if (owes(documentAccount_)) {
        try {
            saveNow();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    } else {
        storeRetry_.cancel();
    }
    // An enabling that a refused store ended goes on by itself once the disk takes writes again,
    // rather than leaving the local library shown beside a sync that is asked for.
    if (syncRequested_ && !enabled_ && !isBusy_) jobs_.post([this] { resumeIfNeeded(); });
    const auto shown = std::exchange(storeFailureShown_, std::nullopt);
    if (!shown || errorMessage_ != shown) return;
    errorMessage_.reset();
    phase_ = localized(enabled_ ? "Ready to sync" : kStoredOnThisDevice);
    publish();
    // What waited for the store is sent by the next automatic sync.
    markUpToDateIfSettled();
}

void CloudConnectionSyncController::libraryStoreFailed(const std::optional<std::string>& text) {
    if (libraryStoreFailure_ == text) return;
    if (libraryStoreFailure_ && errorMessage_ == libraryStoreFailure_) errorMessage_.reset();
    libraryStoreFailure_ = text;
    if (libraryStoreFailure_) errorMessage_ = libraryStoreFailure_;
    publish();
}

void CloudConnectionSyncController::startEngine() {
    if (engine_ || isDemoMode || !syncRequested_ || !account_) return;
    auto db = database();
    if (!db) throw SyncFailure(localized(kChooseFolder));
    std::optional<Bytes> token;
    if (document_.engineState) token = ConnectionSyncEngine::decodeState(*document_.engineState);
    ConnectionSyncEngine::Options engineOptions;
    engineOptions.database = db;
    engineOptions.zone = kZoneName;
    engineOptions.changeToken = token;
    engineOptions.pollSeconds = options_.pollSeconds;
    // Read on the fetch's worker for the account it runs for (a change of account drops the engine).
    engineOptions.decode = [account = account_](const CloudRecord& record) -> std::optional<SyncedConnection> {
        try {
            return decodeRecord(record, account);
        } catch (...) {
            return std::nullopt;  // refused with its event, where the user hears of it
        }
    };
    needsSuccessfulFetch_ = true;
    engine_ = std::make_unique<ConnectionSyncEngine>(mainQueue_, clock_, *this, std::move(engineOptions));
    // Only a sync that never saw the zone makes it; later its absence is an absent share.
    if (!document_.zoneSeen) engine_->addPendingZoneSave();
    requeuePendingRecords();
}

void CloudConnectionSyncController::activateCloudLibrary(std::function<void(std::exception_ptr)> done) {
    if (enabled_ || !account_ || activating_) return done(nullptr);
    if (document_.migratedLocal) {
        try {
            finishActivation(false);
        } catch (...) {
            return done(std::current_exception());
        }
        return done(nullptr);
    }
    setPhase("Copying local connections…");
    activating_ = true;
    updateBusy();
    // The engine's queued syncs wait for the copy, as they would behind a copy made right here.
    ConnectionSyncEngine* held = engine_.get();
    if (held) held->hold();
    auto local = loadLocalLibrary();
    // A worker reads the identities and copies the credentials the main thread will want; the
    // main thread then stages them (copyLocalLibrary). Not on the writer: the user's writes do not
    // wait behind the keyring.
    jobs_.run(
        [credentials = options_.credentials, local, document = document_.withoutNames(), account = *account_,
         writer = writerID()](std::stop_token stop) mutable {
            return copyLocalCredentials(credentials, local, std::move(document), account, writer, stop);
        },
        [this, local, account = *account_, g = generation_, held, done = std::move(done)](LocalCopies copied) {
            // Only the local library's answers are kept: the keyring tells nothing of a cloud
            // library's credentials before that library is active, so those are asked afterwards.
            if (local) {
                for (const auto& record : *local) {
                    const auto found = copied.facts.find(credentialFactsKey(record));
                    if (found != copied.facts.end()) facts_[found->first] = found->second;
                }
                ++factsGeneration_;
            }
            if (held && engine_.get() == held) held->resume();
            // Paused or switched off meanwhile: nothing is staged; the next activation copies again.
            if (generation_ != g) return done(nullptr);
            activating_ = false;
            updateBusy();
            if (account_ != account || enabled_) return done(nullptr);
            if (copied.failure && !copied.failedAt) return done(copied.failure);
            try {
                finishActivation(copyLocalLibrary(local, copied));
            } catch (...) {
                return done(std::current_exception());
            }
            done(nullptr);
        });
}

CloudConnectionSyncController::LocalCopies CloudConnectionSyncController::copyLocalCredentials(
    const Credentials& credentials, const std::optional<std::vector<AccountConnectionRecord>>& local,
    ConnectionSyncDocument document, const std::string& account, const std::string& writer, std::stop_token stop) {
    LocalCopies copied;
    auto& facts = copied.facts;
    auto fill = [&facts](AccountConnectionRecord& connection, const AccountConnectionRecord& owner) {
        if (connection.identityKey()) return;
        if (const auto found = facts.find(credentialFactsKey(owner)); found != facts.end())
            connection.accountIdentity = found->second.identity;
    };
    // Whatever ends the copy, its outcome goes back: the activation and the held engine wait for it.
    try {
        facts = readFacts(credentials, document.activeConnections(), stop);
        if (!local) return copied;
        for (auto& [key, value] : readFacts(credentials, *local, stop)) facts[key] = std::move(value);
        reconcile(document, facts, writer);
        for (const auto& record : *local) {
            // Stopped: what is missing waits for the next activation, as after a change meanwhile.
            if (stop.stop_requested()) return copied;
            auto candidate = record;
            fill(candidate, record);
            candidate.cloudAccount = account;
            candidate.usesLegacyCredentials = false;
            if (document.entries.contains(recordName(candidate)) || document.containsAccount(candidate)) continue;
            AccountConnectionRecord copy;
            try {
                copy = credentials.copyToCloud(record, account);
            } catch (...) {
                copied.failure = std::current_exception();
                copied.failedAt = record.id;
                return copied;
            }
            for (auto& [key, value] : readFacts(credentials, {copy})) facts[key] = std::move(value);
            fill(copy, copy);
            if (!document.entries.contains(recordName(copy)) && !document.containsAccount(copy))
                document.recordLocalChange(copy, writer, false);
            copied.copies.emplace(record.id, std::move(copy));
        }
    } catch (...) {
        copied.failure = std::current_exception();
        copied.failedAt.reset();
    }
    return copied;
}

void CloudConnectionSyncController::finishActivation(bool copied) {
    if (copied) document_.migratedLocal = true;
    // The account becomes the active one with its library and the rows behind it, in one
    // transaction: a cloud library is never active without the document it came from.
    const auto records = documentLibrary();
    storeChanges(records, true);
    enabled_ = true;
    publish();
    libraryStored(records);
    requeuePendingRecords();
}

bool CloudConnectionSyncController::copyLocalLibrary(const std::optional<std::vector<AccountConnectionRecord>>& local,
                                                     const LocalCopies& copied) {
    if (!account_) return false;
    if (reconcileDocument()) saveDocument();
    if (!local) {
        // Stored bytes that do not decode are not an empty library: copy nothing and try again on a
        // later activation, once the library is readable.
        syncLog().error("The local connection library could not be read; it was not copied");
        return false;
    }
    bool complete = true;
    for (const auto& record : *local) {
        auto candidate = record;
        fillIdentity(candidate);
        candidate.cloudAccount = account_;
        candidate.usesLegacyCredentials = false;
        if (document_.entries.contains(recordName(candidate)) || document_.containsAccount(candidate)) continue;
        if (copied.failedAt == record.id) {
            // What was staged so far stays; the next activation copies only what is missing.
            saveDocument();
            std::rethrow_exception(copied.failure);
        }
        const auto found = copied.copies.find(record.id);
        if (found == copied.copies.end()) {
            // The document changed while the writer copied: the rest waits for the next activation.
            complete = false;
            break;
        }
        auto copy = found->second;
        fillIdentity(copy);
        if (!document_.entries.contains(recordName(copy)) && !document_.containsAccount(copy))
            document_.recordLocalChange(copy, writerID(), false);
    }
    // One save for the whole copy: the document is rewritten whole, so a save per record would
    // cost the square of the library's size on the main thread.
    saveDocument();
    if (reconcileDocument()) saveDocument();
    requeuePendingRecords();
    return complete;
}

}  // namespace tallimo
