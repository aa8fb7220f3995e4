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
      defaults_(options_.defaults) {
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

    // What the disk refuses of the shared suite is shown with the sync's state, sync on or off.
    if (defaults_) {
        owedChanges_ = defaults_->owedChanged.connectScoped(
            [this, poster = jobs_.poster()] { poster.post([this] { noteOwedChanges(); }); });
    }
    if (defaults_) {
        if (auto folder = defaults_->string(kSyncFolderKey); folder && !folder->empty()) folder_ = std::move(folder);
    }
    const auto active = activeCloudAccount();
    status_.enabled = active.has_value();
    status_.phase = localized(kStoredOnThisDevice);
    const auto stored = defaults_ ? defaults_->boolean(kSyncRequestedKey) : std::nullopt;
    status_.syncRequested = stored.value_or(status_.enabled);
    if (defaults_) defaults_->setBoolean(kSyncRequestedKey, status_.syncRequested);
    if (active) {
        account_ = active;
        status_.phase = localized("Ready to sync");
        try {
            loadDocument();
            adoptStoredLibrary();
            refreshStatus();
        } catch (const std::exception&) {
            // The cache stays as it is for a later look; this launch uses the local library.
            status_.enabled = false;
            startLibrary_.reset();
            if (defaults_) defaults_->remove(kActiveCloudAccountKey);
            status_.phase = localized(kStoredOnThisDevice);
            status_.errorMessage = localized(kUnreadableCache);
        }
    }
    // The first automatic step once the application runs: the engine starts (or sync is enabled
    // again after a failed attempt) without waiting for a window.
    if (status_.syncRequested) {
        jobs_.post([this] { resumeIfNeeded(); });
    }
}

void CloudConnectionSyncController::syncInForeground() {
    // Automatic work: a failure waits for the next try and is not put before the user who only
    // brought a window to the front.
    if (isDemoMode) return;
    std::weak_ptr<int> alive = alive_;
    resumeIfNeeded([this, alive] {
        if (alive.lock() && status_.syncRequested) refreshStatus();
    });
}

CloudConnectionSyncController::~CloudConnectionSyncController() {
    // After a quit this finds nothing left to hand over.
    storeAtQuit();
    alive_.reset();
    engine_.reset();
}

void CloudConnectionSyncController::storeAtQuit() {
    // A save waiting for the end of the turn goes to the writer now, which stores it before the
    // process ends. (Dropped, as when the app dies, it would only be derived again: what it holds
    // comes with the next fetch or send.)
    if (savePosted_ || store_.hasUnstored()) {
        try {
            saveNow();
        } catch (...) {
            syncLog().error("The sync document could not be stored at quit");
        }
    }
}

// Published state.

void CloudConnectionSyncController::publish() { changed.emit(Property::status); }

void CloudConnectionSyncController::setPhase(const std::string& key) {
    status_.phase = localized(key);
    publish();
}

void CloudConnectionSyncController::setErrorMessage(std::optional<std::string> message) {
    status_.errorMessage = std::move(message);
    publish();
}

void CloudConnectionSyncController::setSyncRequested(bool value) {
    status_.syncRequested = value;
    if (defaults_) defaults_->setBoolean(kSyncRequestedKey, value);
    publish();
}

void CloudConnectionSyncController::updateBusy() {
    status_.isBusy = manualSyncInProgress_ || activating_ || fetching_ || sending_;
    publish();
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
    if (library && !library->empty() && store_.documentMigrated()) {
        // Earlier versions stored the library first and the document after it, apart: an edit the
        // document lacks was made after it. It is staged now, as its save would have staged it,
        // instead of the older document overwriting it.
        recordLibrary(*library, false);
        status_.phase = localized("Ready to sync");
        return;
    }
    // Stored with the rows it came with (or missing, or unreadable and kept aside): the document's,
    // published at once for the catalog, which reads it next.
    store_.setKeepAside(bytes != nullptr);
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

std::optional<std::string> CloudConnectionSyncController::syncFolder() const { return folder_; }

void CloudConnectionSyncController::chooseSyncFolder(const std::string& folder) {
    if (syncFolder() == folder) return;
    // The user's folder choice: its stored value and what switching stores are one change.
    const UserChanges::Scope choice;
    const bool wanted = status_.syncRequested;
    if (status_.enabled || engine_) turnSyncOff();
    // The one value everything that follows comes from (the account, the database, the engine, the
    // document); the stored choice is published at once and, should the disk refuse it, stays owed
    // as chosen.
    folder_ = folder.empty() ? std::nullopt : std::optional<std::string>(folder);
    if (defaults_) defaults_->setString(kSyncFolderKey, folder);
    database_.reset();
    publish();
    if (wanted || !status_.enabled) enable(true);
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
    // Turned on by the user (an automatic resume is no change of theirs): the stored request.
    std::optional<UserChanges::Scope> turnedOn;
    if (userInitiated) turnedOn.emplace();
    if (!done) done = [] {};
    if (isDemoMode || status_.isBusy || status_.enabled) return done();
    setSyncRequested(true);
    manualSyncInProgress_ = true;
    userInitiatedSync_ = userInitiated;
    status_.errorMessage.reset();
    status_.phase = localized("Checking the sync folder…");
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
    if (!status_.enabled && !isRetryable(error)) {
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
    turnSyncOff();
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
    if (!status_.syncRequested || status_.isBusy) return done();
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
    if (status_.enabled)
        performSyncCycle(finished);
    else
        enable(true, finished);
}

void CloudConnectionSyncController::performSyncCycle(const Done& done) {
    if (isDemoMode || !status_.enabled || status_.isBusy) return done();
    manualSyncInProgress_ = true;
    userInitiatedSync_ = true;
    status_.errorMessage.reset();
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
            if (libraryBehind_) applyDocumentToLibrary();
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
    if (isDemoMode || !status_.syncRequested || manualSyncInProgress_ || engine_) return done();
    if (!status_.enabled) return enable(false, done);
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
    // The user's: what turning sync off stores is their change (the controller's own turning off,
    // on an account change or a removed share, is none).
    const UserChanges::Scope turnedOff;
    turnSyncOff();
}

void CloudConnectionSyncController::turnSyncOff() {
    generation_ = Uuid::random();
    auto old = takeEngine();
    status_.enabled = false;
    setSyncRequested(false);
    manualSyncInProgress_ = false;
    activating_ = false;
    userInitiatedSync_ = false;
    fetching_ = false;
    sending_ = false;
    synchronizationWaiters_.reset();
    if (defaults_) defaults_->remove(kActiveCloudAccountKey);
    status_.phase = localized(kStoredOnThisDevice);
    status_.errorMessage.reset();
    fetchNotice_.reset();
    identityNotice_.reset();
    status_.pendingCount = 0;
    status_.waitingForAutomaticRetry = false;
    status_.waitingForCredentials = 0;
    // Credentials may change while sync is off, unseen by the status: it asks afresh when enabled.
    facts_.clear();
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

void CloudConnectionSyncController::startEngine() {
    if (engine_ || isDemoMode || !status_.syncRequested || !account_) return;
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
    if (status_.enabled || !account_ || activating_) return done(nullptr);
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
                    const auto found = copied.facts.find(KeyringFacts::keyOf(record));
                    if (found != copied.facts.end()) facts_.set(found->first, found->second);
                }
            }
            if (held && engine_.get() == held) held->resume();
            // Paused or switched off meanwhile: nothing is staged; the next activation copies again.
            if (generation_ != g) return done(nullptr);
            activating_ = false;
            updateBusy();
            if (account_ != account || status_.enabled) return done(nullptr);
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
        if (const auto found = facts.find(KeyringFacts::keyOf(owner)); found != facts.end())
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
    status_.enabled = true;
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
            // What was staged so far stays; the next activation copies only what is missing. The
            // connection that stops it is named: the user has to reconnect or remove that one.
            saveDocument();
            if (isCancellation(copied.failure)) std::rethrow_exception(copied.failure);
            throw SyncFailure(
                localizedFormat("%@ The connection whose credentials could not be copied is “%@”: "
                                "reconnect or disconnect it, then switch sync on again.",
                                {failureMessage(copied.failure), record.name.str()}));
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
