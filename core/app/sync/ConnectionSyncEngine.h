#pragma once
// Moves the sync records between this computer and the cloud database: it remembers what still has
// to be sent and how far the last fetch got, runs every database call on a worker thread, and hands
// each step to its delegate as events on the main thread. Besides the explicit fetches and sends of
// its owner it syncs by itself: when the database reports a change, when records are queued, and on
// a poll (a cancellable sleep on the clock, so never a busy loop). One operation runs at a time; the
// others wait their turn. Lives on the main thread. Its database calls are WorkerJobs: counted in
// WorkerThreads, so a quit stops them and waits for one that hangs (a share whose write never
// returns) only within its limit; the engine goes without waiting for them, and a call it leaves
// behind owns what it uses. A record whose send was left behind stays pending, and goes out again.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/sync/SyncedConnection.h"
#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"
#include "core/platform/WorkerJobs.h"
#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo {

class ConnectionSyncEngine;

struct SyncEngineEvent {
    enum class Kind {
        stateUpdate,
        fetchedDatabaseChanges,
        fetchedRecordZoneChanges,
        sentDatabaseChanges,
        sentRecordZoneChanges,
        willFetchChanges,
        didFetchRecordZoneChanges,
        didFetchChanges,
        willSendChanges,
        didSendChanges,
    };
    Kind kind;
    Bytes stateSerialization;                // stateUpdate
    std::vector<std::string> deletedZones;   // fetchedDatabaseChanges
    std::vector<CloudRecord> modifications;  // fetchedRecordZoneChanges
    /// What the engine's decoder made of each of `modifications`, in their order, on the fetch's
    /// worker (empty without a decoder; nothing for a record it could not read, whose payload stays).
    std::vector<std::optional<SyncedConnection>> values;  // fetchedRecordZoneChanges
    /// More pages of the same fetch follow (each a turn of the main queue later).
    bool moreToCome = false;                                            // fetchedRecordZoneChanges
    std::vector<std::string> deletions;                                 // fetchedRecordZoneChanges
    std::vector<CloudFetchOmission> omitted;                            // fetchedRecordZoneChanges
    std::vector<CloudRecord> own;                                       // fetchedRecordZoneChanges
    std::vector<std::string> savedZones;                                // sentDatabaseChanges
    std::vector<CloudError> failedZoneSaves;                            // sentDatabaseChanges
    std::vector<CloudRecord> savedRecords;                              // sentRecordZoneChanges
    std::vector<std::pair<std::string, CloudError>> failedRecordSaves;  // sentRecordZoneChanges
    std::exception_ptr error;                                           // didFetchRecordZoneChanges
};

class ConnectionSyncEngine {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        /// The delegate may move out of `event` what it keeps (fetched records may be megabytes).
        virtual void handleEvent(SyncEngineEvent& event, ConnectionSyncEngine& engine) = 0;
        /// The next records to send (at most kBatchLimit); may drop pending names from the engine.
        virtual std::vector<CloudRecord> nextRecordZoneChangeBatch(ConnectionSyncEngine& engine) = 0;
        /// Called with each batch before it is sent: the send starts once `go` has run (on the main
        /// thread) without a failure, that is once what the delegate noted of the batch is stored;
        /// a failure ends the send with it, the batch still pending.
        virtual void beforeSending(ConnectionSyncEngine& engine, std::function<void(std::exception_ptr)> go) {
            (void)engine;
            go(nullptr);
        }
        /// Called with the records the database handed back (fetched ones, and the stored ones of
        /// refused saves) before their events, with what the decoder made of each (empty where
        /// nothing was decoded); the events follow once `ready` has run, which must be on the main
        /// thread, and may be at once.
        virtual void prepareRecords(const std::vector<CloudRecord>& records,
                                    const std::vector<std::optional<SyncedConnection>>& values,
                                    ConnectionSyncEngine& engine, std::function<void()> ready) {
            (void)records;
            (void)values;
            (void)engine;
            ready();
        }
    };
    using Done = std::function<void(std::exception_ptr)>;

    static constexpr std::size_t kBatchLimit = 250;
    /// A fetched page also ends once its records hold this many bytes (but has one record at least):
    /// what the delegate does per record (merging, writing its row) then takes the GUI thread only
    /// briefly, however large the records.
    static constexpr std::size_t kPageBytes = 2 * 1024 * 1024;

    struct Options {
        std::shared_ptr<CloudDatabase> database;
        std::string zone;
        /// From stateSerialization() of an earlier engine; decodeState() checks it.
        std::optional<Bytes> changeToken;
        /// Seconds between automatic syncs; 0 turns the poll off (change notices still work).
        double pollSeconds = 30;
        /// Reads a fetched record (another computer's; not this computer's own) on the fetch's
        /// worker, so the main thread never parses the records; nothing when it cannot. A record it
        /// reads drops its payload there: a large fetch is held once, as values. Must be safe to
        /// call from any thread.
        std::function<std::optional<SyncedConnection>(const CloudRecord&)> decode;
    };

    ConnectionSyncEngine(MainQueue& mainQueue, Clock& clock, Delegate& delegate, Options options);
    /// Stops the database call under way without waiting for it (its result is dropped), and the poll.
    ~ConnectionSyncEngine();
    ConnectionSyncEngine(const ConnectionSyncEngine&) = delete;
    ConnectionSyncEngine& operator=(const ConnectionSyncEngine&) = delete;

    /// The change token inside saved state bytes; throws JsonDecodeError when they do not decode.
    static std::optional<Bytes> decodeState(std::string_view serialization);
    Bytes stateSerialization() const;

    bool hasPendingDatabaseChanges() const { return pendingZoneSave_; }
    void addPendingZoneSave();
    const std::vector<std::string>& pendingRecordSaves() const { return pendingRecords_; }
    /// Queues record names to send (each once) and, outside a send, schedules an automatic send.
    void addPendingRecordSaves(const std::vector<std::string>& names);
    void removePendingRecordSave(const std::string& name);

    /// For the delegate, while it handles fetchedRecordZoneChanges: `record` was not applied, so the
    /// stored change token does not move past it and the next fetch brings it again.
    void refetchLater(const CloudRecord& record);
    /// As refetchLater, for the whole event (nothing of it could be kept): the token stays where it was.
    void refetchAllLater() { refetchAll_ = true; }
    /// Goes on over `database` (this computer's writer changed): the change token starts afresh,
    /// the running fetch's token is dropped, and the notices come from the new database.
    void replaceDatabase(std::shared_ptr<CloudDatabase> database);

    /// Fetches once; `done` gets the failure or nothing, on the main thread, after the events.
    void fetchChanges(Done done);
    /// Sends what is pending in batches; `done` as for fetchChanges.
    void sendChanges(Done done);
    /// One automatic fetch and send, queued behind whatever runs (coalesced).
    void syncAutomatically();
    /// Drops queued work (their `done` get CancelledError), stops the worker, the poll and the
    /// notices; no event is delivered afterwards.
    void cancelOperations();
    /// Keeps queued operations (automatic ones included) from starting until resume(); the one
    /// running goes on. For an owner whose next step waits for work elsewhere. Holds add up: each
    /// resume() ends one.
    void hold() { ++holds_; }
    /// Ends one hold; once none is left, starts what waited, from the main queue.
    void resume();

private:
    enum class OpKind { fetch, send, automaticSync, automaticSend };
    struct Op {
        OpKind kind;
        Done done;
    };
    void enqueue(OpKind kind, Done done);
    void startNext();
    void finishOp(std::exception_ptr error);
    /// A fetch's result with what the decoder made of its modified records, in their order.
    struct Fetched {
        CloudFetchResult result;
        std::vector<std::optional<SyncedConnection>> values;
    };
    void runFetch(Done finished);
    void deliverFetch(std::shared_ptr<Fetched> fetched, const Done& finished);
    /// Hands the fetched records from `from` on to the delegate, at most kBatchLimit (and about
    /// kPageBytes) per turn of the main queue, then settles the fetch.
    void deliverRecords(std::shared_ptr<Fetched> fetched, std::size_t from, const Done& finished);
    /// Stores the change token past what was applied and ends the fetch.
    void settleFetch(std::shared_ptr<Fetched> fetched, const Done& finished);
    void finishFetch(std::optional<Bytes> token, bool zoneNotFound, const Done& finished);
    void runSend(Done finished);
    void sendBatch(Done finished);
    /// Sends `request` on the worker, once the delegate's note of it is stored.
    void sendStored(CloudSendRequest request, Done finished);
    void deliverSend(const CloudSendRequest& request, std::optional<CloudSendResult> result, std::exception_ptr error,
                     const Done& finished);
    /// Runs `then` once the delegate has prepared for `records`, unless this engine has gone or was
    /// cancelled by then (`finished` hears of the cancellation).
    void afterPreparing(const std::vector<CloudRecord>& records,
                        const std::vector<std::optional<SyncedConnection>>& values, const Done& finished,
                        std::function<void()> then);
    void emit(SyncEngineEvent event);
    void observeDatabase();
    template <class T>
    void inBackground(std::function<T(std::stop_token)> job,
                      std::function<void(std::optional<T>, std::exception_ptr)> apply);

    MainQueue& mainQueue_;
    Clock& clock_;
    Delegate& delegate_;
    Options options_;
    /// Never null; shared with the fetch's worker, not copied: at thousands of records a token is
    /// hundreds of kilobytes, and each poll copied it on the GUI thread.
    std::shared_ptr<const std::optional<Bytes>> changeToken_;
    bool pendingZoneSave_ = false;
    std::vector<std::string> pendingRecords_;
    /// The same names, for lookups.
    std::set<std::string> pendingNames_;
    std::vector<CloudRecord> refetch_;
    bool refetchAll_ = false;
    std::deque<Op> queue_;
    std::optional<Op> running_;
    bool insideSend_ = false;
    bool cancelled_ = false;
    // The last fetch brought records and left the rest of a large change for the next one.
    bool fetchLeftRest_ = false;
    int holds_ = 0;
    std::uint64_t observerId_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread poll_;
    // The database calls; declared last.
    WorkerJobs jobs_{mainQueue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
