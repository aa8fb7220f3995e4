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

namespace tallimo {

namespace {

const Logger& syncLog() {
    static const Logger log("ConnectionSync");
    return log;
}

constexpr const char* kStoredOnThisDevice = "Stored on this device only";
constexpr const char* kUnreadableCache = "The sync cache could not be read. Your local library is unchanged.";
constexpr const char* kUnreadableRecord =
    "A synced connection could not be read. Update Tallimo on both computers and try again.";
constexpr const char* kAccountChanged =
    "Your sync folder changed. Switched to local connections. Enable sync again to use the current sync folder.";
constexpr const char* kZoneRemoved = "The synced library was removed. Switched to local connections.";
constexpr const char* kChooseFolder = "Choose a sync folder, then try again.";
constexpr const char* kBlockedPlace =
    "The sync folder holds a link or another unexpected item at %@, where Tallimo keeps its own files. Tallimo does "
    "not follow it and wrote nothing there; remove it, then try Sync Now.";
constexpr const char* kTwinFound =
    "Another computer syncs under this computer's identity, most likely because Tallimo's data was copied to it. "
    "This computer now syncs under a new identity and sent its connections again; the other computer's changes "
    "are kept.";
constexpr const char* kGenericFailure = "Sync could not finish. Try again later or contact support.";

std::string documentKey(const std::optional<std::string>& account) {
    return "icloud." + account.value_or("-") + ".document";
}

const CloudError* cloudErrorOf(const std::exception_ptr& error, CloudError& storage) {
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

bool isCancellationCode(const CloudError& error);

bool isRetryableCode(const CloudError& error) {
    switch (error.code()) {
        case 3:
        case 4:
        case 6:
        case 7:
        case 9:
        case 23:
        case 36:
            return true;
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

bool isCancellationCode(const CloudError& error) {
    if (error.code() == 20) return true;
    if (error.code() != 2 || error.itemErrors.empty()) return false;
    return std::all_of(error.itemErrors.begin(), error.itemErrors.end(),
                       [](const auto& item) { return item.second && isCancellationCode(*item.second); });
}

// Up to three places, then how many more.
std::string placeList(const std::vector<std::string>& places) {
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

void failureMessages(const CloudError& error, int depth, std::vector<std::string>& out) {
    if (!error.place.empty()) {
        out.push_back(localizedFormat(kBlockedPlace, {error.place}));
        return;
    }
    if (error.code() == 2 && depth <= 2 && !error.itemErrors.empty()) {
        std::vector<const CloudError*> kept;
        for (const auto& [name, item] : error.itemErrors) {
            if (!item || isCancellationCode(*item) || item->code() == 22) continue;
            kept.push_back(item.get());
        }
        if (!kept.empty()) {
            for (const auto* item : kept) failureMessages(*item, depth + 1, out);
            return;
        }
    }
    out.push_back(CloudConnectionSyncController::cloudErrorMessage(error.code()));
}

}  // namespace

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
            saveLibrary(document_.activeConnections());
            refreshStatus();
        } catch (const std::exception&) {
            // The cache stays as it is for a later look; this launch uses the local library.
            enabled_ = false;
            if (defaults_) defaults_->remove(kActiveCloudAccountKey);
            phase_ = localized(kStoredOnThisDevice);
            errorMessage_ = localized(kUnreadableCache);
        }
    }
    // The first automatic step once the application runs: the engine starts (or sync is enabled
    // again after a failed attempt) without waiting for a window.
    if (syncRequested_) {
        jobs_.post([this] { resumeIfNeeded(); });
    }
}

void CloudConnectionSyncController::syncInForeground() {
    if (isDemoMode) return;
    std::weak_ptr<int> alive = alive_;
    resumeIfNeeded([this, alive] {
        if (alive.lock() && syncRequested_) refreshStatus();
    });
}

CloudConnectionSyncController::~CloudConnectionSyncController() {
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

void CloudConnectionSyncController::saveLibrary(const std::vector<AccountConnectionRecord>& records) {
    if (!defaults_) return;
    const auto bytes = AccountConnectionRecord::encodeLibrary(records);
    if (!bytes) return;
    const auto active = activeCloudAccount();
    const std::string key = active ? "icloud." + *active + ".connections" : kLocalLibraryKey;
    defaults_->setData(key, *bytes);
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

// Account and failure texts.

std::string CloudConnectionSyncController::accountKey(const std::string& userRecordName) {
    return hexLower(sha256(userRecordName));
}

std::string CloudConnectionSyncController::cloudErrorMessage(int code) {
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
    if (code >= 1 && code <= 36) return localized(texts[code]);
    return localized(kGenericFailure);
}

std::string CloudConnectionSyncController::failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncFailure& failure) {
        return failure.message();
    } catch (const CloudError& cloud) {
        std::vector<std::string> messages;
        failureMessages(cloud, 0, messages);
        std::sort(messages.begin(), messages.end());
        messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
        std::string joined;
        for (const auto& message : messages) {
            if (!joined.empty()) joined += "\n\n";
            joined += message;
        }
        return joined;
    } catch (...) {
        return localized(kGenericFailure);
    }
}

bool CloudConnectionSyncController::isRetryable(const std::exception_ptr& error) {
    CloudError storage(0);
    const auto* cloud = cloudErrorOf(error, storage);
    return cloud && isRetryableCode(*cloud);
}

bool CloudConnectionSyncController::isCancellation(const std::exception_ptr& error) {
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
    if (isCancellation(error)) {
        if (!automatic) cycleCancelled_ = true;
        if (!errorMessage_) setPhase("Sync paused. Refresh to try again.");
        return;
    }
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
    if (automatic && isRetryable(error)) {
        waitingForAutomaticRetry_ = true;
        if (!errorMessage_) phase_ = localized("Waiting to sync");
        publish();
        return;
    }
    errorMessage_ = failureMessage(error);
    phase_ = localized("Sync needs attention");
    publish();
}

void CloudConnectionSyncController::recordCycleFailure(const std::exception_ptr& error) {
    if (fetching_) {
        fetchFailed_ = true;
        needsSuccessfulFetch_ = true;
    }
    if (sending_) sendFailed_ = true;
    if (manualSyncInProgress_ && !isCancellation(error)) cycleError_ = error;
    reportFailure(error, !userInitiatedSync_);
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
            applyDocumentToLibrary();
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

// The document.

void CloudConnectionSyncController::loadDocument() {
    if (!defaults_) {
        document_ = ConnectionSyncDocument{};
    } else if (const auto bytes = defaults_->data(documentKey(account_))) {
        document_ = ConnectionSyncDocument::decoded(*bytes);
    } else {
        document_ = ConnectionSyncDocument{};
    }
    lastSynced_ = document_.lastSynced;
    pendingCount_ = static_cast<int>(document_.pendingCount());
    publish();
}

void CloudConnectionSyncController::saveDocument() {
    const std::string bytes = document_.encoded();
    if (defaults_ && !defaults_->setData(documentKey(account_), bytes)) throw SyncFailure(localized(kUnreadableCache));
    lastSynced_ = document_.lastSynced;
    pendingCount_ = static_cast<int>(document_.pendingCount());
    publish();
}

// The keyring's answers. The main thread reads only what the writer last found; a connection the
// writer has not looked at yet keeps its identity until a status refresh has looked.

std::string CloudConnectionSyncController::credentialFactsKey(const AccountConnectionRecord& connection) {
    std::string key = connection.providerRaw;
    key.push_back('\0');
    key.push_back(connection.usesLegacyCredentials ? '1' : '0');
    key.push_back('\0');
    key += connection.credentialKeyPrefix();
    return key;
}

CloudConnectionSyncController::FactsByKey CloudConnectionSyncController::readFacts(
    const Credentials& credentials, const std::vector<AccountConnectionRecord>& records) {
    FactsByKey facts;
    for (const auto& record : records) {
        const auto key = credentialFactsKey(record);
        if (facts.contains(key)) continue;
        try {
            facts[key] = CredentialFacts{credentials.accountIdentity(record), credentials.hasUsableCredentials(record)};
        } catch (...) {
            // Left unknown: the next status refresh asks again.
            syncLog().error("The stored credentials of a connection could not be read");
        }
    }
    return facts;
}

bool CloudConnectionSyncController::reconcile(ConnectionSyncDocument& document, const FactsByKey& facts,
                                              const std::string& writer) {
    bool changed = false;
    for (const auto& connection : document.activeConnections()) {
        if (connection.identityKey()) continue;
        const auto found = facts.find(credentialFactsKey(connection));
        if (found == facts.end()) continue;
        auto derived = connection;
        derived.accountIdentity = found->second.identity;
        if (derived.accountIdentity != connection.accountIdentity) {
            document.recordLocalChange(derived, writer, false);
            changed = true;
        }
    }
    if (document.retireDuplicateAccounts(writer)) changed = true;
    return changed;
}

void CloudConnectionSyncController::lookUpCredentials(std::vector<AccountConnectionRecord> records, Done then) {
    writer_.post([this, credentials = options_.credentials, records = std::move(records), poster = jobs_.poster(),
                  then = std::move(then)]() mutable {
        auto facts = readFacts(credentials, records);
        // `this` is reached only from the main queue, and only while the controller lives.
        poster.post([this, facts = std::move(facts), then = std::move(then)]() mutable {
            for (auto& [key, value] : facts) facts_[key] = std::move(value);
            then();
        });
    });
}

void CloudConnectionSyncController::fillIdentity(AccountConnectionRecord& connection) const {
    if (connection.identityKey()) return;
    if (const auto found = facts_.find(credentialFactsKey(connection)); found != facts_.end())
        connection.accountIdentity = found->second.identity;
}

bool CloudConnectionSyncController::reconcileDocument() { return reconcile(document_, facts_, writerID()); }

void CloudConnectionSyncController::requeuePendingRecords() {
    if (!enabled_) return;
    std::vector<std::string> names;
    for (const auto& [name, entry] : document_.entries) {
        if (entry.pending) names.push_back(name);
    }
    if (!names.empty() && engine_) engine_->addPendingRecordSaves(names);
}

void CloudConnectionSyncController::applyDocumentToLibrary() {
    if (!enabled_) return;
    if (activeCloudAccount() != account_) return;
    saveLibrary(document_.activeConnections());
    if (onConnectionsChanged) onConnectionsChanged();
    refreshStatus();
    options_.reloadAllTimelines();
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
    // The writer reads the identities and copies the credentials the main thread will want; the
    // main thread then stages them (copyLocalLibrary).
    writer_.post([this, credentials = options_.credentials, local, document = document_, account = *account_,
                  writer = writerID(), poster = jobs_.poster(), g = generation_, held,
                  done = std::move(done)]() mutable {
        auto copied = copyLocalCredentials(credentials, local, std::move(document), account, writer);
        // `this` is reached only from the main queue, and only while the controller lives.
        poster.post([this, local = std::move(local), copied = std::move(copied), account, g, held,
                     done = std::move(done)]() mutable {
            for (auto& [key, value] : copied.facts) facts_[key] = std::move(value);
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
    });
}

CloudConnectionSyncController::LocalCopies CloudConnectionSyncController::copyLocalCredentials(
    const Credentials& credentials, const std::optional<std::vector<AccountConnectionRecord>>& local,
    ConnectionSyncDocument document, const std::string& account, const std::string& writer) {
    LocalCopies copied;
    auto& facts = copied.facts;
    auto fill = [&facts](AccountConnectionRecord& connection, const AccountConnectionRecord& owner) {
        if (connection.identityKey()) return;
        if (const auto found = facts.find(credentialFactsKey(owner)); found != facts.end())
            connection.accountIdentity = found->second.identity;
    };
    // Whatever ends the copy, its outcome goes back: the activation and the held engine wait for it.
    try {
        facts = readFacts(credentials, document.activeConnections());
        if (!local) return copied;
        for (auto& [key, value] : readFacts(credentials, *local)) facts[key] = std::move(value);
        reconcile(document, facts, writer);
        for (const auto& record : *local) {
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
    if (!document_.migratedLocal) {
        if (copied) document_.migratedLocal = true;
        saveDocument();
    }
    if (defaults_) defaults_->setString(kActiveCloudAccountKey, *account_);
    enabled_ = true;
    publish();
    applyDocumentToLibrary();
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

void CloudConnectionSyncController::refreshStatus() {
    if (!enabled_) return;
    statusLookupWanted_ = true;
    startStatusLookup();
}

void CloudConnectionSyncController::startStatusLookup() {
    if (statusLookupRunning_ || !statusLookupWanted_ || !enabled_) return;
    statusLookupWanted_ = false;
    statusLookupRunning_ = true;
    // The keyring answers on the writer; what it reveals lands here afterwards, in order. Asked
    // again meanwhile: one more lookup then covers every call, so a burst of calls costs two.
    lookUpCredentials(document_.activeConnections(), [this] {
        statusLookupRunning_ = false;
        refreshStatusNow();
        startStatusLookup();
    });
}

void CloudConnectionSyncController::credentialsMissing(const AccountConnectionRecord& connection) {
    if (!enabled_ || !AccountConnectionRecord::isSupportedProvider(connection.providerRaw)) return;
    const auto entry = document_.entries.find(recordName(connection));
    if (entry == document_.entries.end() || entry->second.value.deleted) return;
    const auto key = credentialFactsKey(entry->second.value.connection);
    if (key != credentialFactsKey(connection)) return;
    // Counted already when the keyring's last answer said so; the count moves by this one alone.
    const auto found = facts_.find(key);
    if (found != facts_.end() && !found->second.usable) return;
    if (found == facts_.end())
        facts_.emplace(key, CredentialFacts{});
    else
        found->second.usable = false;
    ++waitingForCredentials_;
    publish();
}

void CloudConnectionSyncController::refreshStatusNow() {
    if (!enabled_) return;
    if (reconcileDocument()) {
        try {
            saveDocument();
            applyDocumentToLibrary();
            requeuePendingRecords();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    }
    int waiting = 0;
    for (const auto& connection : document_.activeConnections()) {
        if (!AccountConnectionRecord::isSupportedProvider(connection.providerRaw)) continue;
        const auto found = facts_.find(credentialFactsKey(connection));
        if (found != facts_.end() && !found->second.usable) ++waiting;
    }
    waitingForCredentials_ = waiting;
    publish();
}

void CloudConnectionSyncController::libraryDidChange(const std::vector<AccountConnectionRecord>& connections) {
    if (!enabled_ || !account_) return;
    std::set<Uuid> ids;
    for (const auto& connection : connections) ids.insert(connection.id);
    for (const auto& record : document_.activeConnections()) {
        if (!ids.contains(record.id)) document_.recordLocalChange(record, writerID(), true);
    }
    libraryDidGrow(connections);
}

void CloudConnectionSyncController::libraryDidGrow(const std::vector<AccountConnectionRecord>& connections) {
    if (!enabled_ || !account_) return;
    bool unnamed = false;
    for (const auto& connection : connections) {
        if (connection.cloudAccount != account_) continue;
        auto copy = connection;
        fillIdentity(copy);
        if (!copy.identityKey()) unnamed = true;
        document_.recordLocalChange(copy, writerID(), false);
    }
    const bool changed = reconcileDocument();
    try {
        saveDocument();
    } catch (...) {
        reportFailure(std::current_exception(), false);
        return;
    }
    requeuePendingRecords();
    if (changed) {
        applyDocumentToLibrary();
    } else if (unnamed) {
        // The identities above are the writer's latest answers; a status refresh asks the keyring
        // again for connections still without one.
        refreshStatus();
    }
    setPhase("Changes waiting to upload");
}

// Records.

SyncedConnection CloudConnectionSyncController::decodeRecord(const CloudRecord& record) const {
    if (record.recordType != kRecordType || !record.payload) throw SyncFailure(localized(kUnreadableRecord));
    SyncedConnection value = SyncedConnection::decoded(*record.payload);
    if (record.recordName != recordName(value.connection) || value.revision < 1 || value.revision == INT64_MAX)
        throw SyncFailure(localized(kUnreadableRecord));
    value.connection.cloudAccount = account_;
    value.connection.usesLegacyCredentials = false;
    return value;
}

std::vector<CloudRecord> CloudConnectionSyncController::nextRecordZoneChangeBatch(ConnectionSyncEngine& engine) {
    if (engine_.get() != &engine || !enabled_ || isDemoMode) return {};
    std::vector<std::string> examined(
        engine.pendingRecordSaves().begin(),
        engine.pendingRecordSaves().begin() + static_cast<std::ptrdiff_t>(std::min(engine.pendingRecordSaves().size(),
                                                                                   ConnectionSyncEngine::kBatchLimit)));
    std::vector<CloudRecord> records;
    for (const auto& name : examined) {
        const auto found = document_.entries.find(name);
        if (found == document_.entries.end() || !found->second.pending) {
            engine.removePendingRecordSave(name);
            continue;
        }
        CloudRecord record{name, kRecordType, std::nullopt, found->second.systemFields.value_or(Bytes{})};
        try {
            record.payload = found->second.value.encoded();
        } catch (...) {
            recordCycleFailure(std::current_exception());
            return {};
        }
        records.push_back(std::move(record));
    }
    return records;
}

void CloudConnectionSyncController::prepareRecords(const std::vector<CloudRecord>& records,
                                                   ConnectionSyncEngine& engine, std::function<void()> ready) {
    std::vector<AccountConnectionRecord> unnamed;
    if (engine_.get() == &engine) {
        for (const auto& record : records) {
            try {
                auto value = decodeRecord(record);
                if (!value.connection.identityKey()) unnamed.push_back(std::move(value.connection));
            } catch (...) {
                // Refused with its event, as before.
            }
        }
    }
    if (unnamed.empty()) return ready();
    lookUpCredentials(std::move(unnamed), std::move(ready));
}

void CloudConnectionSyncController::handleEvent(const SyncEngineEvent& event, ConnectionSyncEngine& engine) {
    if (engine_.get() != &engine) return;
    using Kind = SyncEngineEvent::Kind;
    try {
        switch (event.kind) {
            case Kind::stateUpdate:
                document_.engineState = event.stateSerialization;
                saveDocument();
                break;
            case Kind::fetchedDatabaseChanges: {
                receivedFetchResult_ = true;
                if (std::find(event.deletedZones.begin(), event.deletedZones.end(), kZoneName) ==
                    event.deletedZones.end())
                    break;
                ConnectionSyncDocument fresh;
                fresh.migratedLocal = true;
                document_ = std::move(fresh);
                saveDocument();
                cycleError_ = std::make_exception_ptr(SyncFailure(localized(kZoneRemoved)));
                disable();
                setErrorMessage(localized(kZoneRemoved));
                break;
            }
            case Kind::fetchedRecordZoneChanges: {
                receivedFetchResult_ = true;
                // Another computer writing this computer's folder: this one moves to a folder of its
                // own, and what the other wrote there is read as that computer's from now on.
                std::vector<CloudRecord> modifications;
                std::optional<std::string> copied;
                if (twinWrote(event.own)) {
                    copied = takeNewWriter(engine);
                    modifications = event.modifications;
                    for (auto record : event.own) {
                        record.writer = *copied;
                        modifications.push_back(std::move(record));
                    }
                }
                const auto& fetched = modifications.empty() ? event.modifications : modifications;
                const std::string writer = writerID();
                // Every readable record is applied; each unreadable one is left out, named to the
                // user, and comes again with the next fetch (the engine's token stops before it).
                std::vector<std::pair<SyncedConnection, Bytes>> values;
                std::vector<const CloudRecord*> applied;
                std::vector<std::string> unreadable;
                std::vector<std::string> misplaced;
                std::size_t live = static_cast<std::size_t>(
                    std::count_if(document_.entries.begin(), document_.entries.end(),
                                  [](const auto& entry) { return !entry.second.value.deleted; }));
                bool overLimit = false;
                for (const auto& record : fetched) {
                    std::optional<SyncedConnection> value;
                    try {
                        value = decodeRecord(record);
                    } catch (...) {
                    }
                    // Each writer's folder holds only versions that writer made.
                    const bool foreign = value && !record.writer.empty() && value->writer != record.writer;
                    if (!value || foreign) {
                        (foreign ? misplaced : unreadable).push_back(placeOf(record));
                        engine.refetchLater(record);
                        continue;
                    }
                    if (!value->deleted && !document_.entries.contains(record.recordName)) {
                        // A connection new to this computer beyond the limit waits in the folder.
                        if (live >= kMaxSyncedConnections) {
                            overLimit = true;
                            engine.refetchLater(record);
                            continue;
                        }
                        ++live;
                    }
                    fillIdentity(value->connection);
                    values.emplace_back(std::move(*value), record.changeTag);
                    applied.push_back(&record);
                }
                document_.applyFetchedRecords(values, writer);
                for (const auto* record : applied) {
                    // Where each writer keeps its own copy, another writer's version that wins here
                    // lives in that writer's folder already: this computer does not write it again.
                    if (record->writer.empty()) continue;
                    const auto found = document_.entries.find(record->recordName);
                    if (found != document_.entries.end() && found->second.pending &&
                        found->second.value.writer != writer)
                        found->second.pending = false;
                }
                for (const auto& name : event.deletions) {
                    const auto found = document_.entries.find(name);
                    if (found == document_.entries.end()) continue;
                    found->second.value.deleted = true;
                    found->second.pending = false;
                }
                // Once the other computer's versions are merged, every version made under the
                // shared identifier goes out again from the new folder. The revisions stay, so a
                // newer version elsewhere still wins.
                if (copied) {
                    for (auto& [name, entry] : document_.entries) {
                        if (entry.value.writer != *copied) continue;
                        entry.value.writer = writer;
                        entry.pending = true;
                    }
                }
                noteOmissions(unreadable, misplaced, event.omitted, overLimit);
                saveDocument();
                requeuePendingRecords();
                applyDocumentToLibrary();
                break;
            }
            case Kind::sentDatabaseChanges:
                if (!event.savedZones.empty()) {
                    sentChanges_ = true;
                    noteZoneSeen();
                }
                if (!event.failedZoneSaves.empty())
                    recordCycleFailure(std::make_exception_ptr(event.failedZoneSaves.front()));
                break;
            case Kind::sentRecordZoneChanges: {
                if (!event.savedRecords.empty()) sentChanges_ = true;
                for (const auto& record : event.savedRecords) {
                    document_.applySavedRecord(decodeRecord(record), record.changeTag);
                }
                for (const auto& [name, error] : event.failedRecordSaves) {
                    if (error.code() == static_cast<int>(CloudErrorCode::serverRecordChanged) && error.serverRecord) {
                        auto value = decodeRecord(*error.serverRecord);
                        fillIdentity(value.connection);
                        document_.applyFetchedRecord(value, error.serverRecord->changeTag);
                        document_.retireDuplicateAccounts(writerID());
                    } else {
                        recordCycleFailure(std::make_exception_ptr(error));
                    }
                }
                saveDocument();
                requeuePendingRecords();
                applyDocumentToLibrary();
                break;
            }
            case Kind::willFetchChanges:
                fetchNotice_.reset();
                fetching_ = true;
                needsSuccessfulFetch_ = true;
                fetchFailed_ = false;
                receivedFetchResult_ = false;
                phase_ = localized("Downloading connections…");
                updateBusy();
                break;
            case Kind::didFetchRecordZoneChanges:
                if (event.error) {
                    CloudError storage(0);
                    const auto* cloud = cloudErrorOf(event.error, storage);
                    if (cloud && cloud->code() == static_cast<int>(CloudErrorCode::zoneNotFound)) break;
                    needsSuccessfulFetch_ = true;
                    recordCycleFailure(event.error);
                } else {
                    noteZoneSeen();
                }
                break;
            case Kind::didFetchChanges:
                fetching_ = false;
                updateBusy();
                if (!fetchFailed_ && receivedFetchResult_) {
                    needsSuccessfulFetch_ = false;
                    if (manualSyncInProgress_) {
                        markUpToDateIfSettled();
                        break;
                    }
                    activateCloudLibrary([this, current = &engine](std::exception_ptr error) {
                        if (engine_.get() != current) return;
                        if (error) return recordCycleFailure(error);
                        markUpToDateIfSettled();
                    });
                } else if (!manualSyncInProgress_) {
                    waitingForAutomaticRetry_ = true;
                    publish();
                }
                break;
            case Kind::willSendChanges:
                sending_ = true;
                sendFailed_ = false;
                sentChanges_ = false;
                phase_ = localized("Uploading changes…");
                updateBusy();
                break;
            case Kind::didSendChanges:
                sending_ = false;
                updateBusy();
                if (!sendFailed_ && sentChanges_) markUpToDateIfSettled();
                break;
        }
    } catch (...) {
        // Fetched records that were not stored (a failed save) come again with the next fetch.
        if (event.kind == Kind::fetchedRecordZoneChanges) engine.refetchAllLater();
        recordCycleFailure(std::current_exception());
    }
}

bool CloudConnectionSyncController::twinWrote(const std::vector<CloudRecord>& own) const {
    const std::string writer = defaults_ ? defaults_->string(kWriterKey).value_or(std::string()) : std::string();
    for (const auto& record : own) {
        std::optional<SyncedConnection> value;
        try {
            value = decodeRecord(record);
        } catch (...) {
            continue;
        }
        if (value->writer != writer) continue;  // misplaced, not a version of this identity
        // What this computer last wrote there carries the tag it noted, or is the version it holds
        // (written, but the document not saved since); anything else another computer wrote. A
        // document from before the tags were noted tells only by revision.
        const auto found = document_.entries.find(record.recordName);
        if (found == document_.entries.end()) return true;
        const auto& entry = found->second;
        if (entry.value == *value) continue;
        if (entry.writtenTag ? record.changeTag != *entry.writtenTag : value->revision > entry.value.revision)
            return true;
    }
    return false;
}

std::string CloudConnectionSyncController::takeNewWriter(ConnectionSyncEngine& engine) {
    const std::string copied = writerID();
    const std::string fresh = Uuid::random().uuidString();
    if (defaults_) defaults_->setString(kWriterKey, fresh);
    syncLog().error("Another computer syncs with this computer's writer identifier; this one took a new one");
    document_.engineState.reset();
    engine.replaceDatabase(database());
    identityNotice_ = localized(kTwinFound);
    return copied;
}

void CloudConnectionSyncController::noteZoneSeen() {
    if (document_.zoneSeen) return;
    document_.zoneSeen = true;
    saveDocument();
}

void CloudConnectionSyncController::markUpToDateIfSettled() {
    if (manualSyncInProgress_ || fetching_ || sending_ || !enabled_ || needsSuccessfulFetch_ || !engine_) return;
    if (engine_->hasPendingDatabaseChanges() || !engine_->pendingRecordSaves().empty()) return;
    if (document_.pendingCount() > 0) return;
    document_.lastSynced = clock_.now();
    saveDocument();
    publishSettled();
    refreshStatus();
}

void CloudConnectionSyncController::publishSettled() {
    // What the last fetch left out stays in view until a fetch reads it.
    errorMessage_ = fetchNotice_;
    waitingForAutomaticRetry_ = false;
    phase_ = localized(fetchNotice_ ? "Sync needs attention" : "Connections are up to date");
    publish();
}

std::string CloudConnectionSyncController::placeOf(const CloudRecord& record) {
    return record.place.empty() ? record.recordName : record.place;
}

void CloudConnectionSyncController::noteOmissions(const std::vector<std::string>& unreadable,
                                                  const std::vector<std::string>& misplaced,
                                                  const std::vector<CloudFetchOmission>& omitted, bool overLimit) {
    std::vector<std::string> paragraphs;
    if (identityNotice_) paragraphs.push_back(*identityNotice_);
    std::vector<std::string> files;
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
    if (overLimit)
        paragraphs.push_back(localizedFormat(
            "The sync folder holds more than %lld connections. Tallimo keeps %lld; remove the connections you no "
            "longer use to make room for the others.",
            {static_cast<std::int64_t>(kMaxSyncedConnections), static_cast<std::int64_t>(kMaxSyncedConnections)}));
    for (const auto& omission : omitted) {
        switch (omission.reason) {
            case CloudFetchOmission::Reason::unreadable:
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
    if (paragraphs.empty()) {
        fetchNotice_.reset();
        return;
    }
    std::string text;
    for (const auto& paragraph : paragraphs) {
        if (!text.empty()) text += "\n\n";
        text += paragraph;
    }
    fetchNotice_ = text;
    errorMessage_ = fetchNotice_;
    phase_ = localized("Sync needs attention");
    publish();
}

}  // namespace tallimo
