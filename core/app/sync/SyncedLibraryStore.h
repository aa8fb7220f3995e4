#pragma once
// The store of the connection library while sync is on for it, and of the sync document's rows
// beside it: the only writer of both, each change in one transaction with the rows it came with,
// encoded and written on the background writer. What a refused store owes (its rows, its library,
// the switch to the synced library) stays with the account it belongs to, kept aside across folder
// switches and sync toggles, until a later store lands it: a retry every kStoreRetrySeconds, a smaller
// store that lands, or the quit. The failure it reports is shown until a store after it lands.
// Main thread only; the writer's part owns what it uses.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/sync/ConnectionSyncDocument.h"
#include "core/app/sync/LibraryStore.h"
#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Timer.h"
#include "core/platform/WorkerJobs.h"

namespace tallimo {

class BackgroundWriter;
class ConnectionSyncEngine;

class SyncedLibraryStore final : public LibraryStore {
public:
    using Library = std::shared_ptr<const std::vector<AccountConnectionRecord>>;

    /// The sync this store writes for: it notes what a change of the library means for the document
    /// and decides what to store when; the store tells it how each store ended.
    class Sync {
    public:
        virtual ~Sync() = default;
        /// The catalog stores `records` (`grown`: see LibraryStore::store): the sync notes the
        /// change in the document and has it stored here with its rows.
        virtual void libraryChanging(const std::vector<AccountConnectionRecord>& records, bool grown) = 0;
        /// Sync is on (for the loaded account), and asked for.
        virtual bool syncOn() const = 0;
        virtual bool syncRequested() const = 0;
        /// The account sync is on for, or was last asked to load.
        virtual const std::optional<std::string>& syncAccount() const = 0;
        /// What the loaded document says of itself (time of the last sync, pending changes) moved.
        virtual void documentStateChanged() = 0;
        /// A store that held `engine` (its next operation waits for it) ended.
        virtual void storeReleased(ConnectionSyncEngine* engine) = 0;
        /// A store was refused: `text` is shown as the sync's failure of the store numbered `store`.
        virtual void storeFailed(const std::string& text, std::uint64_t store) = 0;
        /// What the loaded document owes is due: the sync stores it as it would now.
        virtual void storeOwed() = 0;
        /// A store landed after a refused one: `shown` is the failure shown for it, if any.
        virtual void storeRecovered(const std::optional<std::string>& shown) = 0;
    };

    /// Seconds between two tries to store what the disk refused (until a store lands).
    static constexpr double kStoreRetrySeconds = 30;

    SyncedLibraryStore(Sync& sync, MainQueue& mainQueue, Clock& clock, BackgroundWriter& writer,
                       std::shared_ptr<PreferencesSuite> defaults);
    ~SyncedLibraryStore() override;
    SyncedLibraryStore(const SyncedLibraryStore&) = delete;
    SyncedLibraryStore& operator=(const SyncedLibraryStore&) = delete;

    /// What the catalog calls while sync stores the active library. `with` goes with the next write
    /// of the loaded account's library, and stays owed with that account's library until one lands.
    void store(const std::vector<AccountConnectionRecord>& records, bool grown, PublishedPreferences with) override;

    /// The document of `account` as `suite` holds it (its rows, or the single value of earlier
    /// versions); throws when it does not decode.
    static ConnectionSyncDocument storedDocument(const PreferencesSuite& suite,
                                                 const std::optional<std::string>& account);

    /// The loaded document, which the sync changes in place; its changed entries are stored with
    /// the next write.
    ConnectionSyncDocument& document() { return loaded_.document; }
    const ConnectionSyncDocument& document() const { return loaded_.document; }
    /// The account of the loaded document (whose rows write() stores).
    const std::optional<std::string>& documentAccount() const { return documentAccount_; }
    /// The loaded document was read from the single value of earlier versions.
    bool documentMigrated() const { return loaded_.documentMigrated; }

    /// Loads the document of `account`: kept as it is when it is loaded and still owes; else the
    /// loaded one is kept aside when it owes, and `account`'s is taken up from what was kept aside
    /// or read from the suite (its rows with the writes still on their way). True when it was read
    /// from the single value of earlier versions: every entry is then to be stored as rows.
    bool load(const std::optional<std::string>& account);

    struct Write {
        /// Made the active library in the same transaction (this account's).
        std::optional<std::string> activate;
        /// Encoded here and published at once, for a library read before its store lands (at start).
        bool publishLibrary = false;
        /// Held until a library encoded on the writer has landed.
        ConnectionSyncEngine* holdEngine = nullptr;
    };
    /// Stores the rows of the entries that changed, and the header when more than the time of the
    /// last sync changed, with `library` as the loaded account's library when given, in one
    /// transaction behind on the writer; nothing when nothing changed. Throws, storing nothing, on
    /// a document or library that cannot be encoded.
    void write(Library library, const Write& how);
    void write(Library library) { write(std::move(library), Write{}); }
    /// Encodes the rows of the entries changed so far, which the next write stores (a fetch's pages
    /// each encode their own). Throws, keeping the rows changed, when an entry cannot be encoded.
    void encodeChangedRows();
    /// The document's live connections: the library a write stores and the catalog keeps. The
    /// records are copies, but their names are the document's own (SharedText).
    Library documentLibrary() const;

    /// The next write of a library keeps stored bytes that do not decode aside first (or not).
    void setKeepAside(bool keep) { keepAside_ = keep; }
    /// The document was replaced whole: the next write removes every row of the account it does
    /// not write.
    void replaceRows() { loaded_.documentReplaced = true; }
    /// Sync went off: a switch to the synced library that was refused is no longer owed.
    void forgetActivation() { activationOwed_ = false; }

    /// A refused write of the loaded document's library (or values that go with it), or of the switch
    /// to it, is still owed.
    bool libraryOwed() const { return loaded_.libraryOwed || !loaded_.with.empty(); }
    bool activationOwed() const { return activationOwed_; }
    /// The loaded document holds what no write has taken yet (rows, or a refused library).
    bool hasUnstored() const { return loaded_.owesWrites(); }
    /// Whether `account`'s writes owe anything: one is on its way, or one was refused and not yet
    /// written again.
    bool owes(const std::optional<std::string>& account) const;
    /// Stores, behind and without loading them again, what the documents of folders left behind
    /// owe (their rows and their own library) and have no write on its way for: a quit before the
    /// folder comes back loses none of it.
    void storeLeftBehind();
    /// Runs `then` on the main thread once every write queued so far has ended, with whether the
    /// rows of `entries` (of the loaded document) are stored.
    void whenStored(const std::vector<std::string>& entries, std::function<void(bool stored)> then);
    /// Whether a write queued after the one numbered `store` has landed: that one's failure is
    /// then no longer the latest word on what is stored.
    bool superseded(std::uint64_t store) const { return landed_ > store; }

private:
    struct StoreState;
    /// One account's document with what its writes stand at: what was last handed to the writer
    /// and what refused writes still owe.
    struct Books {
        ConnectionSyncDocument document;
        /// The header row as last handed to the writer, without the time of the last sync, and that time.
        std::optional<ConnectionSyncDocument::HeaderState> storedHeader;
        std::optional<Date> storedLastSynced;
        /// Rows encoded but not handed to the writer yet, by key.
        PublishedPreferences encodedRows;
        bool documentReplaced = false;
        /// The single value of an earlier version is still stored beside the rows that replace it.
        bool oldDocumentStored = false;
        /// The document was read from that single value.
        bool documentMigrated = false;
        /// A write of the library failed: the next write stores it again.
        bool libraryOwed = false;
        /// Values that go with the next write of this account's library (see store()).
        PublishedPreferences with;
        bool owesWrites() const {
            return libraryOwed || !with.empty() || !document.changed.empty() || !encodedRows.empty();
        }
    };

    bool owesLeftBehind() const;
    void hold();
    bool takeHeld(const std::optional<std::string>& account);
    /// A write of `account` was refused: the rows it did not store are owed again.
    void writeRefused(const std::optional<std::string>& account, const std::vector<std::string>& rows, bool hadLibrary,
                      bool activated, PublishedPreferences with);
    /// On the main thread, when the writer could not store a transaction: shown as the sync's failure.
    void documentNotStored(std::uint64_t store);
    /// On the main thread, when the shared suite refused a store (the library's or the document's)
    /// while the write numbered `store` was the latest begun: shown with its reason.
    void preferencesNotStored(const PreferencesStoreFailure& failure, std::uint64_t store);
    void showFailure(const std::string& text, std::uint64_t store);
    void recovered(std::uint64_t store);
    void retryLater();

    Sync& sync_;
    MainQueue& mainQueue_;
    Clock& clock_;
    BackgroundWriter& writer_;
    std::shared_ptr<PreferencesSuite> defaults_;

    /// The loaded document (the one shown), of documentAccount_, whose rows write() stores.
    Books loaded_;
    std::optional<std::string> documentAccount_;
    /// A write that made this account's library the active one failed while sync stayed on: the
    /// next write makes it active again (a switch-off forgets it).
    bool activationOwed_ = false;
    /// The documents of accounts that were left (a folder switched away) while a write of them was
    /// on its way or had been refused, with what they still owe: taken up again when the account is
    /// loaded, instead of the rows on disk that lack what was refused.
    std::map<std::string, Books> held_;
    /// Set while storeLeftBehind() writes a held document: what is shown stays the loaded one's.
    bool storingLeftBehind_ = false;
    /// The next write of a library keeps stored bytes that do not decode aside first.
    bool keepAside_ = false;
    /// The latest fetch's write of the library still on the writer, and its key: a newer write of
    /// that key queued before it begins stands in for its library (see write()).
    std::shared_ptr<std::atomic<int>> supersedableStore_;
    std::string supersedableKey_;
    /// What the writer knows of the writes (shared with it).
    std::shared_ptr<StoreState> state_;
    Timer retry_{clock_, mainQueue_};
    /// The text shown for a write that failed, until one lands.
    std::optional<std::string> failureShown_;
    /// The newest write heard of as landed after a refused one.
    std::uint64_t landed_ = 0;
    ScopedConnection storeFailures_;
    /// The way back to the main thread; last, so it closes before the rest goes.
    WorkerJobs posts_{mainQueue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
