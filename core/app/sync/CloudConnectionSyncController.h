#pragma once
// The connection sync that the catalog owns: keeps the connection list (never the credentials) in
// step across the user's computers through a CloudDatabase, in practice a folder the user keeps in
// step with a file-sync tool. The chosen folder is this computer's sync account. Holds the sync
// document of the current account, stages local edits as pending records, merges what other
// computers wrote under the conflict rule, and publishes a status for the views. Main thread only;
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
#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/Error.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Tasks.h"
#include "core/platform/Timer.h"
#include "core/platform/Uuid.h"
#include "core/platform/WorkerJobs.h"
#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo {

class BackgroundWriter;

class CloudConnectionSyncController final : public ConnectionSyncController, public ConnectionSyncEngine::Delegate {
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
    /// Seconds between two tries to store what the disk refused (until a store lands).
    static constexpr double kStoreRetrySeconds = 30;

    CloudConnectionSyncController(MainQueue& mainQueue, Clock& clock, Options options);
    ~CloudConnectionSyncController() override;

    // What the catalog calls.
    void libraryDidChange(const std::vector<AccountConnectionRecord>& connections) override;
    void libraryDidGrow(const std::vector<AccountConnectionRecord>& connections) override;
    void pauseForDemoMode() override;
    /// One keyring lookup runs at a time: calls while it runs make one more afterwards. Reads only
    /// the connections whose credentials the keyring has not answered for since they changed.
    void refreshStatus() override;
    std::shared_ptr<const std::vector<AccountConnectionRecord>> storedLibrary() const override {
        return storedLibrary_;
    }
    std::shared_ptr<const std::vector<AccountConnectionRecord>> takeStartLibrary() override;
    /// While sync is on for the active library: libraryDidChange() then stores the library with the
    /// sync state of the change, in one transaction.
    bool storesLibrary() const override;
    LibraryStore* libraryStore() override { return storesLibrary() ? &syncedStore_ : nullptr; }
    /// Shown as the error message (and "Changes not saved yet" while sync is off) until cleared.
    void libraryStoreFailed(const std::optional<std::string>& text) override;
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
    /// The document of `account` as `suite` holds it (its rows, or the single value of earlier
    /// versions); throws when it does not decode.
    static ConnectionSyncDocument storedDocument(const PreferencesSuite& suite,
                                                 const std::optional<std::string>& account);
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
    void handleAccountChange();
    /// Reads the document of `account_`: its rows with the writes still on their way to the disk,
    /// or the single value earlier versions stored, which is then moved into rows.
    void loadDocument();
    /// Stores the rows of the entries that changed, and the header when more than the time of the
    /// last sync changed, in one transaction once the turn's events are handled (a failure is
    /// reported then); nothing when nothing changed.
    void saveDocument();
    /// The same at once. Throws, storing nothing, on a document that cannot be encoded.
    void saveNow();
    /// saveDocument() with `library` stored as the active library in the same transaction (and
    /// `activate`: this account's library made the active one), so the library and the sync state
    /// it came with land together or not at all. The library is encoded on the writer, and reads
    /// of the suite find it once it is stored; `publishLibrary` encodes it here and publishes it at
    /// once, for a library that is read before its store lands (at start).
    using Library = std::shared_ptr<const std::vector<AccountConnectionRecord>>;
    void storeChanges(Library library, bool activate = false, bool publishLibrary = false);
    /// The document's live connections: the library a store writes and the catalog keeps. The
    /// records are copies, but their names are the document's own (SharedText), not copies.
    Library documentLibrary() const;
    /// Encodes the rows of the entries changed so far into encodedRows_, which the next store
    /// writes (a fetch's pages each encode their own, so its last page does not encode them all).
    /// Throws, keeping the rows changed, when an entry cannot be encoded.
    void encodeChangedRows();
    /// On the main thread, when the writer could not store a transaction (its rows are written
    /// again with the next store): shown as the sync's failure.
    void documentNotStored();
    /// On the main thread, when the shared suite refused a store (the library's or the
    /// document's): shown with its reason, so the window never says synced over a lost change.
    void preferencesNotStored(const PreferencesStoreFailure& failure);
    /// Shows `text` as the failure of a store, which a later store that lands takes back.
    void showStoreFailure(const std::string& text);
    /// A store landed after one that failed: what was shown of it goes, and what waited for it is sent.
    void storeRecovered();
    void startEngine();
    /// `done` gets the failure or nothing, on the main thread; at once when nothing is copied.
    void activateCloudLibrary(std::function<void(std::exception_ptr)> done);
    void finishActivation(bool copied);
    bool copyLocalLibrary(const std::optional<std::vector<AccountConnectionRecord>>& local, const LocalCopies& copied);
    bool reconcileDocument();
    /// Stages the library the catalog stored (`partial`: only what it added or edited, which the
    /// synced library then replaces in the store).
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

    MainQueue& mainQueue_;
    Clock& clock_;
    Options options_;
    BackgroundWriter& writer_;
    std::shared_ptr<PreferencesSuite> defaults_;

    /// What is published, as the views read it.
    SyncStatus status_;

    std::unique_ptr<ConnectionSyncEngine> engine_;
    std::shared_ptr<CloudDatabase> database_;
    std::string databaseFolder_;
    std::string databaseWriter_;
    std::optional<std::string> account_;
    // The library applyDocumentToLibrary stored, while its listener runs.
    std::shared_ptr<const std::vector<AccountConnectionRecord>> storedLibrary_;
    // The active library as adoptStoredLibrary() found or stored it, until the catalog takes it.
    std::shared_ptr<const std::vector<AccountConnectionRecord>> startLibrary_;
    ConnectionSyncDocument document_;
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
    /// The account whose document is held (and whose rows saveDocument() writes).
    std::optional<std::string> documentAccount_;
    /// The header row as last handed to the store, without the time of the last sync, and that time.
    std::optional<ConnectionSyncDocument::HeaderState> storedHeader_;
    std::optional<Date> storedLastSynced_;
    /// The records of the batch being sent.
    std::vector<std::string> sendingNames_;
    /// The document was replaced whole (the zone was removed): the next store removes every row
    /// of the account it does not write.
    bool documentReplaced_ = false;
    /// The single value of an earlier version is still stored beside the rows that replace it.
    bool oldDocumentStored_ = false;
    /// The document held was read from that single value.
    bool documentMigrated_ = false;
    /// A store of the library failed: the next store writes it again.
    bool libraryOwed_ = false;
    /// A store that made this account's library the active one failed while sync stayed on: the
    /// next store makes it active again (a switch-off forgets it).
    bool activationOwed_ = false;
    /// The document of an account that was left (a folder switched away) while a store of it was
    /// on its way or had been refused, with what it still owes: taken up again when that account
    /// is loaded, instead of the rows on disk that lack what was refused.
    struct HeldDocument {
        ConnectionSyncDocument document;
        std::optional<ConnectionSyncDocument::HeaderState> storedHeader;
        std::optional<Date> storedLastSynced;
        PublishedPreferences encodedRows;
        bool documentReplaced = false;
        bool oldDocumentStored = false;
        bool documentMigrated = false;
        bool libraryOwed = false;
    };
    std::map<std::string, HeldDocument> heldDocuments_;
    /// Whether `account`'s stores owe anything: one is on its way, or one was refused and not yet
    /// written again.
    bool owes(const std::optional<std::string>& account) const;
    /// Keeps the document of documentAccount_ aside, or takes up the one kept of account_; false
    /// when none was kept.
    void holdDocument();
    bool takeHeldDocument();
    /// Stores, behind and without loading them again, what the documents of folders left behind
    /// owe (their rows and their own library) and have no store on its way for: a quit before the
    /// folder comes back loses none of it.
    void storeLeftBehind();
    bool owesLeftBehind() const;
    /// Trades the document in place (of documentAccount_) for `held`, with what it owes.
    void swapHeld(HeldDocument& held);
    /// Set while storeLeftBehind() stores a held document: what is shown stays the loaded one's.
    bool storingLeftBehind_ = false;
    /// A store of `account` ended (`stored` or not): the rows it did not store are owed again.
    void storeEnded(const std::optional<std::string>& account, const std::vector<std::string>& rows, bool hadLibrary,
                    bool activated);
    /// The document holds changes the library has not been stored (nor handed to the catalog)
    /// with yet: a fetch whose later pages are still to come. The next store of the library
    /// takes them.
    bool libraryBehind_ = false;
    /// Set while a fetch stores its library: the engine is held until the store has landed.
    bool holdEngineForStore_ = false;
    /// Rows encoded but not handed to the store yet, by key (of documentAccount_).
    PublishedPreferences encodedRows_;
    /// The latest fetch's store of the synced library still on the writer, and its key: a newer
    /// store of that key queued before it begins stands in for its library (see storeChanges).
    std::shared_ptr<std::atomic<int>> supersedableStore_;
    std::string supersedableKey_;
    /// A saveDocument() waits for the end of the turn.
    bool savePosted_ = false;
    /// The next store of the library keeps stored bytes that do not decode aside first.
    bool keepAside_ = false;
    /// What the writer knows of the stores: the rows whose latest store failed.
    struct StoreState;
    static std::shared_ptr<StoreState> newStoreState();
    std::shared_ptr<StoreState> storeState_;
    /// What the retry of a refused store waits on.
    Timer storeRetry_{clock_, mainQueue_};
    /// The text shown for a store of the document or library that failed, until one lands.
    std::optional<std::string> storeFailureShown_;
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

    SyncedLibraryStore syncedStore_{*this};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    /// preferencesNotStored() hears of the suite's failed stores through the main queue.
    ScopedConnection storeFailures_;
    /// The account checks and keyring lookups, which own what they use: a controller that goes
    /// asks them to stop and drops their outcome, but waits for none of them (one may sit in a
    /// keyring waiting for its unlock prompt). Last, so they stop before the rest goes.
    WorkerJobs jobs_{mainQueue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
