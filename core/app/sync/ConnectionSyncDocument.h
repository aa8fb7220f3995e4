#pragma once
// What this computer knows of the synchronised library of one sync account: the latest version of
// every connection it has seen (tombstones included), whether each still has to be uploaded, the
// engine's saved state and a few bookkeeping fields. Stored in the shared suite as rows: one per entry
// beside one for the rest, so an edit writes only the rows it changed, in the transaction that
// stores the library it came with.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/sync/SyncedConnection.h"
#include "core/platform/Date.h"
#include "core/platform/Preferences.h"

namespace tallimo {

/// The names of entries noted as changed. Each name noted draws a new generation from one count of
/// every document: whoever kept the generation can tell that no entry changed since without looking
/// at each. A copy holds the same entries and keeps it; a new document draws its own.
class NotedNames : public std::set<std::string> {
public:
    template <class... Args>
    auto insert(Args&&... args) {
        generation_ = nextGeneration();
        return std::set<std::string>::insert(std::forward<Args>(args)...);
    }
    std::uint64_t generation() const { return generation_; }

private:
    static std::uint64_t nextGeneration();
    std::uint64_t generation_ = nextGeneration();
};

struct ConnectionSyncDocument {
    struct Entry {
        SyncedConnection value;
        /// The stored record's system fields (its change tag) from the last save or fetch.
        std::optional<Bytes> systemFields;
        bool pending = false;
        /// The tag of the version this computer last wrote of this record, if it wrote one.
        std::optional<std::string> writtenTag;
        /// The digest of the payload this computer last handed the database for this record: a
        /// send the application quit during may have stored it without its tag being noted.
        std::optional<std::string> sentDigest;
    };

    /// By record name.
    std::map<std::string, Entry> entries;
    std::optional<Bytes> engineState;
    bool migratedLocal = false;
    std::optional<Date> lastSynced;
    /// The zone existed for this account once (a fetch found it or a send made it): from then on
    /// the sync never makes it again, so an absent share is waited for, not replaced.
    bool zoneSeen = false;
    /// The names of the entries changed (or gone) since their rows were last handed to the store.
    /// The operations below note what they change; code that changes an entry itself notes it too.
    NotedNames changed;

    /// Live connections, by creation date, then by record name.
    std::vector<AccountConnectionRecord> activeConnections() const;
    /// The same in place, without copying the records (large ones are tens of kilobytes each);
    /// valid until `entries` changes.
    std::vector<const AccountConnectionRecord*> activeConnectionsInPlace() const;
    /// Stages a local edit, addition or removal; a tombstone never comes back and an unchanged
    /// connection changes nothing.
    void recordLocalChange(const AccountConnectionRecord& connection, const std::string& writer, bool deleted);
    /// Turns every later live connection of an account into a tombstone; true when any was retired.
    bool retireDuplicateAccounts(const std::string& writer);
    /// True when an entry (tombstones included) holds the same account as `connection`.
    bool containsAccount(const AccountConnectionRecord& connection) const;
    void applySavedRecord(const SyncedConnection& saved, const Bytes& systemFields);
    /// Taken by value: a caller done with `incoming` moves it in, so a large record is not copied.
    void applyFetchedRecord(SyncedConnection incoming, Bytes systemFields);
    /// applyFetchedRecord for each of `incoming` in order, each followed by retireDuplicateAccounts:
    /// the same outcome, but after the first record only the account just applied is looked at (no
    /// other can have gained a duplicate), through an index of live entries by identity key, so a
    /// batch of N records costs O(N log N) instead of N sorts of the whole document.
    void applyFetchedRecords(std::vector<std::pair<SyncedConnection, Bytes>> incoming, const std::string& writer);
    std::size_t pendingCount() const;
    /// A copy whose connections carry no name, for work that never reads one (a name may be long).
    ConnectionSyncDocument withoutNames() const;

    /// The whole document as one JSON value (the form earlier versions stored under one key).
    std::string encoded() const;
    /// Strict; throws JsonDecodeError.
    static ConnectionSyncDocument decoded(std::string_view bytes);

    /// The row of one entry. Throws when a value cannot be encoded (a non-finite date).
    static std::string encodedEntry(const Entry& entry);
    /// Strict; throws JsonDecodeError.
    static Entry decodedEntry(std::string_view bytes);
    /// The row of everything but the entries; `withLastSynced` false leaves the time of the last
    /// sync out (to tell whether anything else changed).
    std::string encodedHeader(bool withLastSynced = true) const;
    /// What encodedHeader(false) encodes, compared as it is: encoding a large engine state only to
    /// tell whether it changed cost each idle sync as much as storing it.
    struct HeaderState {
        std::optional<Bytes> engineState;
        bool migratedLocal = false;
        bool zoneSeen = false;
    };
    HeaderState headerState() const { return HeaderState{engineState, migratedLocal, zoneSeen}; }
    bool headerStateIs(const HeaderState& state) const {
        return state.engineState == engineState && state.migratedLocal == migratedLocal && state.zoneSeen == zoneSeen;
    }
    /// Reads a header row into this document; strict, throws JsonDecodeError.
    void decodeHeader(std::string_view bytes);
};

}  // namespace tallimo
