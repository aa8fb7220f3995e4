#pragma once
// The running application's single owner of the connection library, one usage snapshot per
// connection and the refresh of each. Lives on the main thread and changes only there: every
// refresh runs one worker job for its connection (its credential check first) and hands the
// outcome back through the main queue, where it is applied only when the connection still exists
// in the same cloud library. The main thread never touches the keyring: credential checks,
// deletions and the legacy migration run on the workers or, where their order matters, on the
// background writer. Views observe `changed`, which names the field that changed.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/app/catalog/LocalLibraryStore.h"
#include "core/app/sync/ConnectionSyncController.h"
#include "core/fetch/DemoSampleData.h"
#include "core/platform/AppServices.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Date.h"
#include "core/platform/Keychain.h"
#include "core/platform/MainQueue.h"
#include "core/platform/OwedStoreRetry.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Timer.h"
#include "core/platform/Uuid.h"
#include "core/platform/WorkerJobs.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/OAuthLoginResult.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/musecode/MuseCodeCredentials.h"
#include "core/services/providers/musecode/MuseCodeUsage.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

class ConnectionCatalog {
public:
    /// Turns one connection into a fresh snapshot on a worker thread; throws the service's error,
    /// or CancelledError once `stop` is requested. Called from several threads at once.
    using Fetch =
        std::function<ConnectionUsageSnapshot(const AccountConnectionRecord& connection, std::stop_token stop)>;
    using ReloadTimelines = std::function<void(const std::string& kind)>;
    /// A cloud connection whose credentials have not arrived on this computer: nothing was fetched.
    struct WaitingForCredentials {};
    /// What a refresh produced: a snapshot, the error it failed with, or no credentials yet.
    using RefreshOutcome = std::variant<ConnectionUsageSnapshot, std::exception_ptr, WaitingForCredentials>;

    struct Options {
        /// Required: the per-service fetch (ConnectionSnapshotFetcher in the application).
        Fetch fetch;
        /// The cloud sync controller; a LocalConnectionSyncController when absent.
        std::unique_ptr<ConnectionSyncController> cloudSync;
        /// Widget reload requests; WidgetCenter::reloadTimelines when absent.
        ReloadTimelines reloadTimelines;
        /// The current date; the system clock when absent.
        std::function<Date()> now;
        /// Where widget exports and reload requests run, in order; the process-wide writer when absent.
        BackgroundWriter* writer = nullptr;
        /// What the retry of changes the disk refused waits on; the system clock when absent.
        Clock* clock = nullptr;
    };

    enum class Property { libraryConnections, actionErrorMessage, snapshots, libraryStoreFailure };

    /// Makes the sync controller, opens the shared suite, loads the library and installs the
    /// sync-change callback; the one-time legacy migration (on the writer) and the check for cloud
    /// connections still waiting for credentials (on a worker) follow, their outcome through the
    /// main queue.
    /// Refreshes nothing.
    ConnectionCatalog(MainQueue& mainQueue, Options options);
    /// The same over the application's services: their main queue, their clock (when `options`
    /// gives no `now`) and their shared suite for the widget exports.
    ConnectionCatalog(const AppServices& services, Options options);
    /// Stops every refresh under way and waits for its worker; their outcomes are dropped. Writes
    /// already queued (widget keys, credential deletions, the library) still land on the writer
    /// afterwards, without this waiting for them (a keyring may be waiting for its unlock prompt):
    /// at quit, finishWorkersAtQuit() lets every one of them land before the catalog goes.
    ~ConnectionCatalog();
    ConnectionCatalog(const ConnectionCatalog&) = delete;
    ConnectionCatalog& operator=(const ConnectionCatalog&) = delete;

    ConnectionSyncController& cloudSync() { return *cloudSync_; }
    /// Every stored record in stored order, also records of services this build does not know.
    /// Valid until the library next changes (`changed` names it).
    const std::vector<AccountConnectionRecord>& libraryConnections() const { return *library_; }
    void setLibraryConnections(std::vector<AccountConnectionRecord> value);
    /// Why changes of the shared suite (the library, whichever store writes it, and what goes with
    /// it) are not stored yet, as shown to the user; nothing once they are. What is shown stays: the
    /// suite owes it, and stores it again with the next change and every OwedStoreRetry::kSeconds
    /// until it lands.
    const std::optional<std::string>& libraryStoreFailure() const { return libraryStoreFailure_; }
    /// The message of the last add that failed.
    const std::optional<std::string>& actionErrorMessage() const { return actionErrorMessage_; }
    void setActionErrorMessage(std::optional<std::string> value);
    /// The latest usage state of each connection, by connection id.
    const std::map<Uuid, ConnectionUsageSnapshot>& snapshots() const { return snapshots_; }
    void setSnapshots(std::map<Uuid, ConnectionUsageSnapshot> value);
    /// The ".oauth" credential keys of the connections whose refresh is running.
    const std::set<std::string>& refreshingIDs() const { return refreshingIDs_; }
    /// The ".oauth" credential keys of cloud connections whose credentials have not arrived yet,
    /// as of the latest check (which runs off the main thread after a load or a synced change).
    const std::set<std::string>& waitingCredentialKeys() const { return waitingCredentialKeys_; }
    /// The shared suite of the app group; nullptr when it cannot be opened.
    PreferencesSuite* widgetDefaults() const { return widgetDefaults_.get(); }
    /// Blocks until the widget exports, reload requests and keyring work queued so far have landed.
    void waitForWidgetWrites() { writer_.drain(); }

    /// The records of the library whose service is one of the thirteen, in library order.
    std::vector<AccountConnectionRecord> connections() const;
    /// The record of `id` among connections(), if any.
    std::optional<AccountConnectionRecord> connection(const Uuid& id) const;
    /// Stores the library and tells the sync controller (after a library that could not be read,
    /// as additions only: the missing connections were never removed).
    void persistLibrary();
    /// True while the stored library is there but cannot be decoded.
    bool libraryUnreadable() const { return libraryUnreadable_; }
    /// The credential keys of the listed cloud records that have no usable credentials yet. Reads
    /// the keyring: never on the main thread.
    static std::set<std::string> missingCredentialKeys(const std::vector<AccountConnectionRecord>& records);
    /// The sync-change callback: reloads the library, drops snapshots of connections that left or
    /// moved, and refreshes, one after another, the connections that arrived or got credentials.
    void handleSyncedLibraryChange();

    // Adding, renaming and removing.

    /// Answers a save on the main thread: the new id, or nothing (with actionErrorMessage set) when
    /// the credential could not be stored. When the sync controller kept an earlier connection of
    /// the same service and account in its place, that one's id.
    using SaveDone = std::function<void(std::optional<Uuid>)>;
    /// Runs `save` with the new record on the writer (it stores the credential, behind every
    /// keyring change queued before it) and reads the account it belongs to there; then, on the
    /// main thread, adds the record and answers `done`. `save` must not reach the catalog. Refused
    /// up front (nothing is stored, actionErrorMessage says why) while the shared suite cannot be
    /// opened or owes changes the disk refused: the new record could not be kept either.
    void saveConnection(UsageProvider provider, std::optional<ConnectionUsageSnapshot> snapshot,
                        std::function<void(const AccountConnectionRecord&)> save, SaveDone done = {});
    /// Why an add would be refused now (the shared suite cannot be opened, or owes changes the disk
    /// refused); nothing when it would be taken. A sign-in asks before it sends a key or opens the
    /// browser, so nobody signs in for a connection that could not be kept.
    std::optional<std::string> addRefusal() const;
    /// The same, storing `credentials` under the new record's ".oauth" key.
    template <class Credentials>
    requires(!std::is_invocable_v<const Credentials&, const AccountConnectionRecord&>) void saveConnection(
        UsageProvider provider, std::optional<ConnectionUsageSnapshot> snapshot, const Credentials& credentials,
        SaveDone done = {}) {
        saveConnection(
            provider, std::move(snapshot),
            [credentials](const AccountConnectionRecord& record) {
                ConnectionSecrets::saveCredential(credentials, record.oauthCredentialKey());
            },
            std::move(done));
    }
    /// Signs the connection `id` in again and keeps it: its id, name, place, cloud library and every
    /// choice and widget that names it stay. `save` stores the new credential under the connection's
    /// own key on the writer (over the one it replaces; a connection that read single-account items
    /// moves to its own key and those items are deleted), and the account it belongs to is read
    /// there. Then the record takes that account, refreshes and any refresh under way with the old
    /// credential is dropped (with `snapshot`: that is shown and exported instead), and `done` gets
    /// `id` (or, as for an add, the earlier connection of the same account the sync controller kept).
    /// A connection that is no longer in the library, or is of another service, is added anew as
    /// saveConnection does; one removed while the credential was being stored answers nothing.
    void reconnectConnection(const Uuid& id, UsageProvider provider, std::optional<ConnectionUsageSnapshot> snapshot,
                             std::function<void(const AccountConnectionRecord&)> save, SaveDone done = {});
    void addMuseCodeConnection(const MuseCodeCredentials& credentials, const MuseCodeUsage& usage, SaveDone done = {});
    void addOAuthConnection(const OAuthLoginResult& result, SaveDone done = {});
    /// A blank name (after trimming) or an unknown id changes nothing.
    void renameConnection(const Uuid& id, const std::string& name);
    /// Removes the record, its snapshot and its exported widget keys; the credential is deleted once
    /// the library without the record has landed (a refused store holds it back with itself).
    void removeConnection(const Uuid& id);
    /// Removes the connection's nineteen exported keys from the shared suite.
    void clearWidgetSnapshot(const AccountConnectionRecord& connection);

    // Refreshing. `done` runs on the main thread once the work has ended (at once when there is
    // nothing to do). Refreshes belong to the catalog, not to the caller: nothing a caller does
    // cancels them.

    /// Refreshes every connection concurrently; a forced refresh also starts a cloud sync beside it.
    /// The widgets are told a refresh is under way and asked to reload once, after the last
    /// connection has settled (when any snapshot was exported).
    void refreshAll(bool force, std::function<void()> done = {});
    /// Refreshes one connection, then asks the widgets to reload when it exported a snapshot; a
    /// second request while it is in flight returns at once.
    void refresh(const Uuid& connectionID, std::function<void()> done = {});
    void performRefresh(const Uuid& connectionID, std::function<void()> done = {});
    /// The automatic refresh interval announced to the widgets with each refreshAll (none: the
    /// widgets assume their default).
    void setWidgetRefreshInterval(std::optional<double> seconds);
    /// Stores the outcome of a refresh when the connection still exists in the same cloud library,
    /// exports a new snapshot, logs a failure, and clears the in-flight key. Returns whether a
    /// snapshot was exported.
    bool applyRefreshResult(const AccountConnectionRecord& connection, const ConnectionUsageSnapshot& loadingSnapshot,
                            const std::string& inFlightKey, const RefreshOutcome& outcome);
    /// Writes the snapshot to the widget's keys (nothing without the shared suite).
    void exportWidgetSnapshot(const ConnectionUsageSnapshot& snapshot, const AccountConnectionRecord& connection);

    // Demo mode.

    /// The five demo connections: Codex, Claude, Grok, Kimi, Cursor. Built once.
    static const std::vector<AccountConnectionRecord>& demoConnections();
    /// The sample snapshot of a demo connection at `now`; the empty snapshot for other services.
    static ConnectionUsageSnapshot demoSnapshot(const AccountConnectionRecord& connection, Date now);
    /// The e-mail address shown on the demo Claude and Grok snapshots.
    static constexpr const char* kDemoEmail = DemoSampleData::kDemoEmail;

    /// Emitted after a published field changed.
    Signal<Property> changed;
    /// Emitted before `changed(snapshots)`: the connection whose snapshot was set or removed, or none
    /// when the whole map was replaced. A view with a part per connection updates only those parts.
    Signal<std::optional<Uuid>> snapshotChanged;

private:
    ConnectionCatalog(MainQueue& mainQueue, Options options, std::shared_ptr<PreferencesSuite> widgetDefaults);
    /// Names this run's notes of credential changes under way (an add, a removal), which the next
    /// start settles: the record with its credential, or neither.
    const std::string run_ = Uuid::random().lowercaseString();
    // `credentials`, when given, holds the credentials of the pass the refresh belongs to.
    void startWorker(const AccountConnectionRecord& connection, ConnectionUsageSnapshot loading,
                     std::string inFlightKey, std::shared_ptr<KeychainBatch> credentials,
                     std::function<void(bool exported)> done);
    // Starts one connection's refresh; `done` learns whether it exported a snapshot.
    void startRefresh(const Uuid& connectionID, std::shared_ptr<KeychainBatch> credentials,
                      std::function<void(bool exported)> done);
    void performRefresh(const Uuid& connectionID, std::shared_ptr<KeychainBatch> credentials,
                        std::function<void()> done);
    /// Starts the refreshes of `records` from `from` on, a batch per turn of the main queue.
    void startRefreshes(std::shared_ptr<const std::vector<AccountConnectionRecord>> records, std::size_t from,
                        std::shared_ptr<KeychainBatch> credentials, std::function<void(bool exported)> settled);
    /// The credentials a pass over `records` reads, read together by its first refresh: the keyring
    /// searches every item at each search, so a read per connection cost it n² for n connections.
    static std::shared_ptr<KeychainBatch> credentialsOf(
        std::shared_ptr<const std::vector<AccountConnectionRecord>> records);
    /// How many refreshes a turn of the main queue starts: each copies its connection and snapshot
    /// and tells the views, and 250 a turn held the window near 100 ms on a loaded machine.
    static constexpr std::size_t kRefreshStartBatch = 100;
    // Writes the start or the end of a refresh pass for the widgets, on the writer.
    void announceWidgetRefresh(bool started);
    void setSnapshot(const Uuid& id, ConnectionUsageSnapshot snapshot);
    void eraseSnapshot(const Uuid& id);
    void reloadWeeklyUsage();
    void refreshSequentially(std::vector<Uuid> ids, std::size_t index, std::shared_ptr<KeychainBatch> credentials);
    // Finds the records without credentials on a worker and hands their keys to `then` on the
    // main queue, one check at a time, in the order the checks were asked for.
    void checkCredentials(std::vector<AccountConnectionRecord> records,
                          std::function<void(std::set<std::string>)> then);
    void startCredentialCheck();
    // What storing a credential on the writer gave: the account it belongs to, or the failure.
    using StoredCredential = std::variant<std::optional<std::string>, std::exception_ptr>;
    // When storing the credential failed: shows and logs the failure, answers `done` with nothing
    // and returns true.
    bool reportFailedSave(const StoredCredential& stored, const SaveDone& done);
    // Adds a record whose credential is stored (or reports the failure) and answers `done`.
    void finishSave(AccountConnectionRecord record, const StoredCredential& stored,
                    std::optional<ConnectionUsageSnapshot> snapshot, const SaveDone& done);
    // Gives the record its new account once its credential is stored (or reports the failure),
    // drops what the replaced credential left and answers `done`.
    void finishReconnect(const AccountConnectionRecord& renewed, const StoredCredential& stored,
                         std::optional<ConnectionUsageSnapshot> snapshot, const SaveDone& done);
    // How many times the connection's credential was replaced by a reconnect in this run.
    std::uint64_t renewalsOf(const Uuid& id) const;
    // Checks the connections of the library as it is now and publishes the waiting keys.
    void updateWaitingCredentialKeys();
    // The connections the legacy migration found, as made for the library of `account` (the local
    // one when none): `legacy` are the records as found, which a library of another account is
    // made from again.
    struct MigratedConnections {
        std::vector<AccountConnectionRecord> legacy;
        std::vector<AccountConnectionRecord> records;
        std::optional<std::string> account;
    };
    // On the writer: makes `legacy` into records of `account`'s library (a synced library's hold
    // copies of their credentials) and hands them to adoptMigratedConnections on the main queue.
    void prepareMigratedConnections(std::vector<AccountConnectionRecord> legacy, std::optional<std::string> account);
    // Takes the migrated connections into the library and stores it, with the migration's flag in
    // the same transaction, through the store of the active library.
    void adoptMigratedConnections(MigratedConnections migrated);
    // Runs `job` on the writer once the shared suite's stores made so far have landed (or, with
    // `ifRefused`, that instead when one was refused); see PreferencesSuite::afterStored.
    void runAfterSharedStores(std::function<void()> job, std::function<void()> ifRefused = {});
    // persistLibrary(), with `with` stored in the library's transaction (see LibraryStore::store).
    void storeLibrary(PublishedPreferences with);
    // Notes `records` as having their credentials deleted in this run (see settleCredentialNotes).
    void noteCredentials(const std::vector<AccountConnectionRecord>& records);
    // Deletes the credentials of `records` on the writer once the shared suite's stores made so far
    // have landed.
    void deleteCredentialsOnceStored(std::vector<AccountConnectionRecord> records);
    // Deletes, once the library without them has landed, the credentials of synced records another
    // computer removed.
    void forgetCredentials(std::vector<AccountConnectionRecord> dropped);
    // Follows the shared suite for a library another program stores, so that no change of this
    // catalog writes its copy of the library over a newer stored one.
    void watchForLibrariesStoredElsewhere();
    // Reads the active library again when another program stored it since this catalog last did;
    // called before each change is applied.
    void takeUpStoredLibrary();
    Date now() const;

    MainQueue& mainQueue_;
    Fetch fetch_;
    std::unique_ptr<ConnectionSyncController> cloudSync_;
    ReloadTimelines reloadTimelines_;
    BackgroundWriter& writer_;
    // The writer's jobs that may wait on the keyring or the migration's lock without holding back
    // the writes of others (see BackgroundWriter::Line): the legacy migration's, and the credentials'
    // saves and deletions, each kept in its order.
    BackgroundWriter::Line migration_;
    BackgroundWriter::Line credentials_;
    std::function<Date()> now_;

    // Never null; shared, as it is, with the store of a library the sync controller stored.
    std::shared_ptr<const std::vector<AccountConnectionRecord>> library_ =
        std::make_shared<const std::vector<AccountConnectionRecord>>();
    std::optional<std::string> actionErrorMessage_;
    std::set<std::string> refreshingIDs_;
    std::set<std::string> waitingCredentialKeys_;
    struct CredentialCheck {
        std::vector<AccountConnectionRecord> records;
        std::function<void(std::set<std::string>)> then;
    };
    // The first runs; the rest wait for it.
    std::deque<CredentialCheck> credentialChecks_;
    std::map<Uuid, ConnectionUsageSnapshot> snapshots_;
    // Counted per reconnect: a refresh that started before one fetched with the replaced credential.
    std::map<Uuid, std::uint64_t> renewals_;
    std::shared_ptr<PreferencesSuite> widgetDefaults_;
    std::optional<double> widgetRefreshInterval_;
    // The stored library did not decode: until the user changes something nothing is saved, and
    // that first change is reported to sync as additions only.
    bool libraryUnreadable_ = false;
    // Stores the library while sync does not.
    LocalLibraryStore localStore_;
    // What the shared suite owes, as shown, tried again while it owes.
    std::optional<std::string> libraryStoreFailure_;
    void noteOwedChanges();
    std::unique_ptr<OwedStoreRetry> storeRetry_;
    ScopedConnection owedChanges_;
    // Set, from the thread that announces it, when another program stored a library.
    std::shared_ptr<std::atomic<bool>> libraryStoredElsewhere_ = std::make_shared<std::atomic<bool>>(false);
    ScopedConnection libraryWatch_;

    // Refresh workers and posted work; declared last so they stop before what they use goes away.
    WorkerJobs jobs_{mainQueue_};
};

}  // namespace tallimo
