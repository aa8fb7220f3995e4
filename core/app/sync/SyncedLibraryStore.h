#pragma once
// The store of the connection library while sync is on for it, and of the sync document's rows
// beside it: the only writer of both, each change in one transaction with the rows it came with,
// encoded and written on the background writer. A store the disk refuses is the suite's to owe:
// it stays published there (a document loaded again reads its rows) and is stored again, in
// order, until it lands, whichever folder is loaded meanwhile. Main thread only; the writer's part
// owns what it uses.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/sync/ConnectionSyncDocument.h"
#include "core/app/sync/LibraryStore.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/WorkerJobs.h"

namespace tallimo {

class ConnectionSyncEngine;

class SyncedLibraryStore final : public LibraryStore {
public:
    using Library = std::shared_ptr<const std::vector<AccountConnectionRecord>>;

    /// The sync this store writes for: it notes what a change of the library means for the document
    /// and decides what to store when.
    class Sync {
    public:
        virtual ~Sync() = default;
        /// The catalog stores `records` (`grown`: see LibraryStore::store): the sync notes the
        /// change in the document and has it stored here with its rows.
        virtual void libraryChanging(const std::vector<AccountConnectionRecord>& records, bool grown) = 0;
        /// What the loaded document says of itself (time of the last sync, pending changes) moved.
        virtual void documentStateChanged() = 0;
        /// A store that held `engine` (its next operation waits for it) landed, or was refused.
        virtual void storeReleased(ConnectionSyncEngine* engine) = 0;
    };

    SyncedLibraryStore(Sync& sync, MainQueue& mainQueue, std::shared_ptr<PreferencesSuite> defaults);
    ~SyncedLibraryStore() override;
    SyncedLibraryStore(const SyncedLibraryStore&) = delete;
    SyncedLibraryStore& operator=(const SyncedLibraryStore&) = delete;

    /// What the catalog calls while sync stores the active library. `with` goes in the transaction of
    /// the next write of the loaded account's library (the write this store makes).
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

    /// Loads the document of `account` from the suite (its rows with the writes still on their way
    /// or owed). True when it was read from the single value of earlier versions: every entry is
    /// then to be stored as rows.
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
    /// The loaded document holds what no write has taken yet (rows changed since the last one).
    bool hasUnstored() const { return !loaded_.document.changed.empty() || !loaded_.encodedRows.empty(); }
    /// Runs `then` on the main thread once every write queued so far has ended, with whether they
    /// landed (false while one the disk refused is still owed).
    void whenStored(std::function<void(bool stored)> then);

private:
    struct Books {
        ConnectionSyncDocument document;
        /// The header row as last handed to the writer, without the time of the last sync, and that time.
        std::optional<ConnectionSyncDocument::HeaderState> storedHeader;
        std::optional<Date> storedLastSynced;
        /// Rows encoded but not handed to the writer yet, by key, and what encodes each again (the
        /// suite keeps that once the row is stored).
        PublishedPreferences encodedRows;
        std::map<std::string, std::shared_ptr<const PreferencesSuite::DataSource>> rowSources;
        bool documentReplaced = false;
        /// The single value of an earlier version is still stored beside the rows that replace it.
        bool oldDocumentStored = false;
        /// The document was read from that single value.
        bool documentMigrated = false;
    };

    Sync& sync_;
    std::shared_ptr<PreferencesSuite> defaults_;

    /// The loaded document (the one shown), of documentAccount_, whose rows write() stores.
    Books loaded_;
    std::optional<std::string> documentAccount_;
    /// Values that go with the next write of the loaded account's library (see store()).
    PublishedPreferences with_;
    /// The next write of a library keeps stored bytes that do not decode aside first.
    bool keepAside_ = false;
    /// The latest fetch's write of the library still on the writer, and its key: a newer write of
    /// that key queued before it begins stands in for its library (see write()).
    std::shared_ptr<std::atomic<int>> supersedableStore_;
    std::string supersedableKey_;
    /// The way back to the main thread; last, so it closes before the rest goes.
    WorkerJobs posts_;
};

}  // namespace tallimo
