#pragma once
// The connection sync that the catalog owns: keeps the connection list (never the credentials) in
// step across the user's computers through a CloudDatabase, in practice a folder the user keeps in
// step with a file-sync tool. The chosen folder is this computer's sync account. Holds the sync
// document of the current account, stages local edits as pending records, merges what other
// computers wrote under the conflict rule, and publishes a status for the views. What it stores (the
// library and the document's rows, and what a refused store owes) is its SyncedLibraryStore's,
// which the catalog stores through while sync is on for the active library. Main thread only;
// the account check, every database call, keyring read and credential copy run on workers with a
// stop token, never on the background writer that stores the user's data (their outcome comes back
// through the main queue), and each multi-step operation drops its remaining effects once
// `generation` has changed (sync paused or switched off meanwhile). The keyring's answers are kept
// until what they are about changes, and the document is stored only when its content changed, so
// a sync that finds nothing new reads and writes nothing.
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app/sync/ConnectionSyncController.h"
#include "core/app/sync/ConnectionSyncDocument.h"
#include "core/app/sync/ConnectionSyncEngine.h"
#include "core/app/sync/KeyringFacts.h"
#include "core/app/sync/SyncStatus.h"
#include "core/app/sync/SyncedLibraryStore.h"
#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/Error.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Tasks.h"
#include "core/platform/Timer.h"
#include "core/platform/UserChanges.h"
#include "core/platform/Uuid.h"
#include "core/platform/WorkerJobs.h"
#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo {

class BackgroundWriter;

class CloudConnectionSyncController final : public ConnectionSyncController,
                                            public ConnectionSyncEngine::Delegate,
                                            private SyncedLibraryStore::Sync {
public:
    /// A failure worded by the sync itself; message() is already localised.
    class SyncFailure : public Error {
    public:
        explicit SyncFailure(std::string text) : text_(std::move(text)) {}
        std::string message() const override { return text_; }

    private:
        std::string text_;
    };

    /// What the sync needs of the stored credentials (ConnectionSecrets unless replaced). Each reads
    /// or writes the keyring, so the controller calls them on worker threads only. The records a
    /// status lookup hands them carry no name.
    struct Credentials {
        std::function<std::optional<std::string>(const AccountConnectionRecord&)> accountIdentity;
        std::function<bool(const AccountConnectionRecord&)> hasUsableCredentials;
        std::function<AccountConnectionRecord(const AccountConnectionRecord&, const std::string& account)> copyToCloud;
    };
    /// Makes the database of a folder for this computer's writer identifier.
    using DatabaseFactory =
        std::function<std::shared_ptr<CloudDatabase>(const std::string& folder, const std::string& writer)>;

    struct Options {
        /// The shared suite; every key of the sync lives there.
        std::shared_ptr<PreferencesSuite> defaults;
        /// FolderCloudDatabase when absent.
        DatabaseFactory makeDatabase;
        Credentials credentials;
        /// WidgetCenter::reloadAllTimelines when absent.
        std::function<void()> reloadAllTimelines;
        /// Seconds between the engine's automatic syncs (0: change notices only).
        double pollSeconds = 30;
        /// Live connections applied from the sync folder at most.
        std::size_t maxSyncedConnections = kMaxSyncedConnections;
        /// Where the widget reload requests are queued behind the library writes; the process-wide
        /// writer when absent.
        BackgroundWriter* writer = nullptr;
    };

    enum class Property { status };

    static constexpr const char* kZoneName = "Connections";
    static constexpr const char* kRecordType = "Connection";
    static constexpr const char* kSyncRequestedKey = "icloud.syncRequested";
    static constexpr const char* kWriterKey = "icloud.writer";
    /// The chosen folder (this computer's setting).
    static constexpr const char* kSyncFolderKey = "icloud.syncFolder";
    /// Live connections applied from the sync folder. Far above what a person keeps (a few dozen),
    /// and low enough that the catalog, the overview and the status stay quick: connections beyond
    /// it are left in the folder, named in the sync's notice, and read once there is room.
    static constexpr std::size_t kMaxSyncedConnections = 5000;

    CloudConnectionSyncController(MainQueue& mainQueue, Clock& clock, Options options);
    ~CloudConnectionSyncController() override;

    // What the catalog calls.
    void pauseForDemoMode() override;
    /// One keyring lookup runs at a time: calls while it runs make one more afterwards. Reads only
    /// the connections whose credentials the keyring has not answered for since they changed.
    void refreshStatus() override;
    std::shared_ptr<const std::vector<AccountConnectionRecord>> storedLibrary() const override {
        return storedLibrary_;
    }
    std::shared_ptr<const std::vector<AccountConnectionRecord>> takeStartLibrary() override;
    /// While sync is on for the active library: the catalog then stores through store_, which writes
    /// the library with the sync state of the change, in one transaction.
    bool storesLibrary() const override;
    LibraryStore* libraryStore() override { return storesLibrary() ? &store_ : nullptr; }
    void credentialsMissing(const AccountConnectionRecord& connection) override;
    void credentialsFound(const AccountConnectionRecord& connection) override;
    void syncNow(std::function<void()> done = {}) override;

    // What the views and the accounts window call.
    void enable(bool userInitiated, std::function<void()> done = {});
    /// Back to the local library; the document and account stay for a later enabling.
    void disable();
    /// What a window coming to the front calls: one automatic step (its failures are automatic
    /// ones: a retryable one waits for the next try unshown), then a status refresh.
    void syncInForeground() override;
    /// One automatic step: enables sync or starts the engine when sync is requested and idle.
    void resumeIfNeeded(std::function<void()> done = {});
    /// The chosen folder, if any.
    std::optional<std::string> syncFolder() const;
    /// Switches sync off when it was on for another folder, stores the folder and, when sync was
    /// requested, enables it again for the new one.
    void chooseSyncFolder(const std::string& folder);

    // Published state.
    bool enabled() const { return status_.enabled; }
    bool syncRequested() const { return status_.syncRequested; }
    bool isBusy() const { return status_.isBusy; }
    bool waitingForAutomaticRetry() const { return status_.waitingForAutomaticRetry; }
    const std::string& phase() const { return status_.phase; }
    const std::optional<std::string>& errorMessage() const { return status_.errorMessage; }
    std::optional<Date> lastSynced() const { return status_.lastSynced; }
    int pendingCount() const { return status_.pendingCount; }
    int waitingForCredentials() const { return status_.waitingForCredentials; }
    std::string statusSymbolName() const { return status_.symbolName(); }
    std::string statusTitle() const { return status_.title(); }
    const SyncStatus& status() const { return status_; }
    /// Emitted after any published field changed.
    Signal<Property> changed;

    // Exposed for tests.
    const ConnectionSyncDocument& document() const { return document_; }
    const std::optional<std::string>& account() const { return account_; }
    std::string writerID();
    ConnectionSyncEngine* engine() { return engine_.get(); }
    /// A keyring lookup, credential copy or account check is on its way.
    bool hasRunningJobs() const { return jobs_.running() > 0; }

    static std::string accountKey(const std::string& userRecordName);
    static std::string cloudErrorMessage(int code);
    static std::string failureMessage(const std::exception_ptr& error);
    static bool isRetryable(const std::exception_ptr& error);
    static bool isCancellation(const std::exception_ptr& error);

    // The engine's delegate.
    void handleEvent(SyncEngineEvent& event, ConnectionSyncEngine& engine) override;
    std::vector<CloudRecord> nextRecordZoneChangeBatch(ConnectionSyncEngine& engine) override;
    /// A batch goes once the writer has stored what was noted of it (and every row before it).
    void beforeSending(ConnectionSyncEngine& engine, std::function<void(std::exception_ptr)> go) override;
    /// Looks up, on the writer, the identities of records that arrive without one.
    void prepareRecords(const std::vector<CloudRecord>& records,
                        const std::vector<std::optional<SyncedConnection>>& values, ConnectionSyncEngine& engine,
                        std::function<void()> ready) override;

private:
    using Done = std::function<void()>;
    /// What the writer found while copying the local library's credentials: the facts it read, the
    /// copies by local record id, and the failure that stopped it (at `failedAt` when a copy failed).
    struct LocalCopies {
        FactsByKey facts;
        std::map<Uuid, AccountConnectionRecord> copies;
        std::exception_ptr failure;
        std::optional<Uuid> failedAt;
    };

    /// Stops between reads once `stop` is asked; what was not read stays unknown.
    static FactsByKey readFacts(const Credentials& credentials, const std::vector<AccountConnectionRecord>& records,
                                std::stop_token stop = {});
    static bool reconcile(ConnectionSyncDocument& document, const FactsByKey& facts, const std::string& writer);
    /// Runs on a worker: copies, for `account`, the credentials of the local records that
    /// `document` lacks, deciding as copyLocalLibrary() then decides on the main thread.
    static LocalCopies copyLocalCredentials(const Credentials& credentials,
                                            const std::optional<std::vector<AccountConnectionRecord>>& local,
                                            ConnectionSyncDocument document, const std::string& account,
                                            const std::string& writer, std::stop_token stop);
    /// Reads the facts of `records` on a worker, then, on the main queue, stores them and runs `then`.
    void lookUpCredentials(std::vector<AccountConnectionRecord> records, Done then);
    void refreshStatusNow();
    void startStatusLookup();

    void fetchAccountKey(std::function<void(std::optional<std::string>, std::exception_ptr)> done);
    void enableFailed(std::exception_ptr error, const Uuid& g, const Done& done);
    // disable() without it being the user's change.
    void turnSyncOff();
    void handleAccountChange();
    /// Loads the document of `account_` (store_.load), storing first what the loaded one holds
    /// unstored; a document read from the single value earlier versions stored is moved into rows.
    void loadDocument();
    /// Stores the rows of the entries that changed, and the header when more than the time of the
    /// last sync changed, in one transaction once the turn's events are handled (a failure is
    /// reported then); nothing when nothing changed.
    void saveDocument();
    /// The same at once, with the library when one is owed or behind. Throws, storing nothing, on
    /// a document that cannot be encoded.
    void saveNow();
    /// saveDocument() with `library` stored as the active library in the same transaction (and
    /// `activate`: this account's library made the active one), so the library and the sync state
    /// it came with land together or not at all (store_.write).
    using Library = SyncedLibraryStore::Library;
    void storeChanges(Library library, bool activate = false, bool publishLibrary = false);
    Library documentLibrary() const { return store_.documentLibrary(); }
    void encodeChangedRows() { store_.encodeChangedRows(); }
    void startEngine();
    /// `done` gets the failure or nothing, on the main thread; at once when nothing is copied.
    void activateCloudLibrary(std::function<void(std::exception_ptr)> done);
    void finishActivation(bool copied);
    bool copyLocalLibrary(const std::optional<std::vector<AccountConnectionRecord>>& local, const LocalCopies& copied);
    bool reconcileDocument();
    /// Stages the library the catalog stores through store_ (`partial`: only what it added or
    /// edited, which the synced library then replaces in the store), and has it stored.
    void recordLibrary(const std::vector<AccountConnectionRecord>& connections, bool partial);
    void requeuePendingRecords();
    /// Stores the document's connections as the active library, with the rows that changed, and
    /// tells the catalog; nothing unless sync is on for the active library.
    void applyDocumentToLibrary();
    /// What follows a store of the active library: the catalog, the status and the widgets hear of it.
    void libraryStored(const Library& records);
    std::unique_ptr<ConnectionSyncEngine> takeEngine();
    void dropEngine(std::unique_ptr<ConnectionSyncEngine> engine);
    void performSyncCycle(const Done& done);
    void finishManualSync(const Uuid& g);
    void sendPendingChanges(ConnectionSyncEngine* engine, std::function<void(std::exception_ptr)> done);
    /// Throws SyncFailure (or a decoding error) for a record this computer does not take.
    static SyncedConnection decodeRecord(const CloudRecord& record, const std::optional<std::string>& account);
    SyncedConnection decodeRecord(const CloudRecord& record) const;
    /// What a fetch brought that this computer takes, and what it leaves out.
    struct FetchedValues {
        std::vector<std::pair<SyncedConnection, Bytes>> values;
        std::vector<const CloudRecord*> applied;
        std::vector<std::string> unreadable;
        std::vector<std::string> misplaced;
        bool overLimit = false;
    };
    /// `decoded`: what the fetch's worker read of `fetched`, by index (may be shorter); moved from.
    FetchedValues readFetched(const std::vector<CloudRecord>& fetched,
                              std::vector<std::optional<SyncedConnection>>& decoded, ConnectionSyncEngine& engine);
    void onFetchedDatabaseChanges(const SyncEngineEvent& event);
    void onFetchedRecordZoneChanges(SyncEngineEvent& event, ConnectionSyncEngine& engine);
    void onSentRecordZoneChanges(const SyncEngineEvent& event);
    void onDidFetchRecordZoneChanges(const SyncEngineEvent& event);
    void onDidFetchChanges(ConnectionSyncEngine& engine);
    void reportFailure(const std::exception_ptr& error, bool automatic);
    void recordCycleFailure(const std::exception_ptr& error);
    /// True when this computer's own folder holds a version it did not make.
    bool twinWrote(const std::vector<CloudRecord>& own) const;
    /// Moves this computer to a new writer identifier and points `engine` at its folder; returns
    /// the identifier given up.
    std::string takeNewWriter(ConnectionSyncEngine& engine);
    /// Records, once, that the zone exists for this account.
    void noteZoneSeen();
    void markUpToDateIfSettled();
    /// The status once nothing is left to do: up to date, or what the last fetch left out.
    void publishSettled();
    static std::string placeOf(const CloudRecord& record);
    /// Words what the fetch left out (records that do not decode or sit in another writer's folder,
    /// and the database's omissions) as the sync's notice, shown until a fetch leaves nothing out.
    void noteOmissions(const std::vector<std::string>& unreadable, const std::vector<std::string>& misplaced,
                       const std::vector<CloudFetchOmission>& omitted, bool overLimit);
    void fillIdentity(AccountConnectionRecord& connection) const;
    std::shared_ptr<CloudDatabase> database();

    std::optional<std::string> activeCloudAccount() const;
    /// At start: the stored library against the document just loaded. They are stored together,
    /// so they differ only where an earlier version stored them apart (its library then holds the
    /// newer edits, which are staged) or the library is missing or unreadable (the document's list
    /// is stored).
    void adoptStoredLibrary();
    std::optional<std::vector<AccountConnectionRecord>> loadLocalLibrary() const;

    void setPhase(const std::string& key);
    void setErrorMessage(std::optional<std::string> message);
    void setSyncRequested(bool value);
    void updateBusy();
    void publish();

    // What store_ asks of the sync.
    void libraryChanging(const std::vector<AccountConnectionRecord>& records, bool grown) override {
        recordLibrary(records, grown);
    }
    void documentStateChanged() override;
    void storeReleased(ConnectionSyncEngine* engine) override;

    MainQueue& mainQueue_;
    Clock& clock_;
    Options options_;
    BackgroundWriter& writer_;
    std::shared_ptr<PreferencesSuite> defaults_;

    /// What is published, as the views read it.
    SyncStatus status_;

    std::unique_ptr<ConnectionSyncEngine> engine_;
    /// The chosen folder, read once at start and set by chooseSyncFolder(): never read again from
    /// the preference, so an account, a database and a document always belong to one folder.
    std::optional<std::string> folder_;
    std::shared_ptr<CloudDatabase> database_;
    std::string databaseFolder_;
    std::string databaseWriter_;
    std::optional<std::string> account_;
    // The library applyDocumentToLibrary stored, while its listener runs.
    std::shared_ptr<const std::vector<AccountConnectionRecord>> storedLibrary_;
    // The active library as adoptStoredLibrary() found or stored it, until the catalog takes it.
    std::shared_ptr<const std::vector<AccountConnectionRecord>> startLibrary_;
    /// Stores the library and the document's rows, and keeps what a refused store owes.
    SyncedLibraryStore store_{*this, mainQueue_, defaults_};
    /// The loaded document, which store_ owns (it keeps a folder's aside with what it owes): the
    /// sync works on it in place.
    ConnectionSyncDocument& document_ = store_.document();
    Uuid generation_ = Uuid::random();
    bool manualSyncInProgress_ = false;
    /// Set while the local library's credentials are copied on the writer.
    bool activating_ = false;
    bool fetching_ = false;
    bool sending_ = false;
    bool fetchFailed_ = false;
    bool sendFailed_ = false;
    bool receivedFetchResult_ = false;
    bool sentChanges_ = false;
    bool needsSuccessfulFetch_ = true;
    bool userInitiatedSync_ = false;
    std::exception_ptr cycleError_;
    bool cycleCancelled_ = false;
    /// Waiters of the running syncNow(); set while one runs.
    std::shared_ptr<std::vector<Done>> synchronizationWaiters_;
    /// What the last fetch left out, as shown to the user; cleared when a fetch starts.
    std::optional<std::string> fetchNotice_;
    /// The records the running fetch left out so far, over all its batches.
    std::vector<std::string> fetchUnreadable_;
    std::vector<std::string> fetchMisplaced_;
    bool fetchOverLimit_ = false;
    /// Said once another computer was found using this computer's writer identifier (often in an
    /// automatic sync, with nobody looking); shown with the fetch's notices until sync is switched
    /// off or the app starts again.
    std::optional<std::string> identityNotice_;
    /// The records last logged as left out, so each is logged once while it lasts.
    std::set<std::string> loggedRecords_;
    /// The latest answers of the keyring; the main thread reads only these. A connection's answer
    /// goes when its record changes, or when a refresh finds it out of date.
    KeyringFacts facts_;
    /// The records of the batch being sent.
    std::vector<std::string> sendingNames_;
    /// The document holds changes the library has not been stored (nor handed to the catalog)
    /// with yet: a fetch whose later pages are still to come. The next store of the library
    /// takes them.
    bool libraryBehind_ = false;
    /// Set while a fetch stores its library: the engine is held until the store has landed.
    bool holdEngineForStore_ = false;
    /// A saveDocument() waits for the end of the turn.
    bool savePosted_ = false;
    // The user's changes a save held for the end of the turn (or the quit) stores: it carries them.
    UserChanges::Carried deferredSave_;
    /// A status lookup runs on the writer; another was asked for meanwhile.
    bool statusLookupRunning_ = false;
    bool statusLookupWanted_ = false;
    /// What a status refresh depends on: the document's entries, the keyring's answers
    /// (facts_.generation() moves with every change) and the sync session.
    struct StatusInputs {
        std::uint64_t document = 0;
        std::uint64_t facts = 0;
        Uuid generation;
        bool operator==(const StatusInputs&) const = default;
    };
    StatusInputs statusInputs() const { return {document_.changed.generation(), facts_.generation(), generation_}; }
    /// Set by a refresh that had nothing to ask and changed nothing: until the inputs move, another
    /// has nothing to do (a settled poll no longer walks every entry).
    std::optional<StatusInputs> statusSettledFor_;

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    /// Hands the writer, at quit and as the controller goes, a save waiting for the end of the turn,
    /// so that it is stored within the quit's wait for the writer.
    void storeAtQuit();
    /// Before the quit's bounded wait for the writer, so that what it queues lands within it.
    AtQuit quit_{[this] { storeAtQuit(); }};
    /// The shared suite, which holds the library and the document (whichever store writes them), owes
    /// changes the disk refused: `text` says why, shown as the error message (and "Changes not saved
    /// yet") until they are stored; nothing once they are.
    void libraryStoreFailed(const std::optional<std::string>& text);
    void noteOwedChanges();
    ScopedConnection owedChanges_;
    /// The account checks and keyring lookups, which own what they use: a controller that goes
    /// asks them to stop and drops their outcome, but waits for none of them (one may sit in a
    /// keyring waiting for its unlock prompt). Last, so they stop before the rest goes.
    WorkerJobs jobs_{mainQueue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
