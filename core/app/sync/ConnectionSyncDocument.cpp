/*
 * Keeps the synchronised library as a map of versioned entries and merges local edits and fetched
 * records into it. Both ways in, recordLocalChange and the apply methods, note the touched names
 * in `changed`, from which the rows to store are known. Removal leaves a tombstone rather than
 * erasing the entry, and duplicates of an account are retired by staging such tombstones as local
 * changes. The rest turns the document into JSON and back, either whole or as separate entry and
 * header rows built from the same pieces.
 */
#include "core/app/sync/ConnectionSyncDocument.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/platform/Crypto.h"

namespace tallimo {

// Atomic, so documents used on different threads still draw distinct numbers. The first one drawn
// is 1.
std::uint64_t NotedNames::nextGeneration() {
    static std::atomic<std::uint64_t> count{0};
    return ++count;
}

std::vector<const AccountConnectionRecord*> ConnectionSyncDocument::activeConnectionsInPlace() const {
    std::vector<const AccountConnectionRecord*> live;
    for (const auto& [name, entry] : entries) {
        if (!entry.value.deleted) live.push_back(&entry.value.connection);
    }
    // This order decides which duplicate of an account survives, so it must agree with the order
    // of Place in applyFetchedRecords. The id text settles equal dates, so the outcome does not
    // hang on chance.
    std::stable_sort(live.begin(), live.end(), [](const AccountConnectionRecord* a, const AccountConnectionRecord* b) {
        if (a->createdAt != b->createdAt) return a->createdAt < b->createdAt;
        return a->id.uuidString() < b->id.uuidString();
    });
    return live;
}

std::vector<AccountConnectionRecord> ConnectionSyncDocument::activeConnections() const {
    std::vector<AccountConnectionRecord> live;
    const auto inPlace = activeConnectionsInPlace();
    live.reserve(inPlace.size());
    for (const auto* connection : inPlace) live.push_back(*connection);
    return live;
}

// An edit of revision 4 becomes a pending revision 5; a connection not seen before starts at 1,
// even when it arrives as a deletion.
void ConnectionSyncDocument::recordLocalChange(const AccountConnectionRecord& connection, const std::string& writer,
                                               bool deleted) {
    const std::string key = recordName(connection);
    const auto existing = entries.find(key);
    if (existing != entries.end()) {
        // Checked before equality: neither an edit nor a second deletion may raise a tombstone's
        // revision.
        if (existing->second.value.deleted) return;
        if (!deleted && existing->second.value.connection == connection) return;
    }
    Entry entry;
    // Saturates instead of wrapping; values from the cloud stop one below.
    const std::int64_t previous = existing == entries.end() ? 0 : existing->second.value.revision;
    entry.value = SyncedConnection{connection, previous == INT64_MAX ? INT64_MAX : previous + 1, writer, deleted};
    // The entry is built anew, so what is known of the stored record has to be carried over. It
    // still describes that record, which the edit has not reached yet.
    if (existing != entries.end()) {
        entry.systemFields = existing->second.systemFields;
        entry.writtenTag = existing->second.writtenTag;
        entry.sentDigest = existing->second.sentDigest;
    }
    entry.pending = true;
    // `connection` may refer into the very entry replaced here, as it does when
    // applyFetchedRecords retires one. It was copied into the new entry above, before this
    // assignment overwrites it.
    entries[key] = std::move(entry);
    changed.insert(key);
}

bool ConnectionSyncDocument::retireDuplicateAccounts(const std::string& writer) {
    std::set<std::string> seen;
    std::vector<AccountConnectionRecord> duplicates;  // only these are copied, not every record
    for (const auto* connection : activeConnectionsInPlace()) {
        const auto key = connection->identityKey();
        // Without an identity key a connection cannot be matched to an account and is left alone.
        if (!key) continue;
        if (!seen.insert(*key).second) duplicates.push_back(*connection);
    }
    // A second pass, because recordLocalChange replaces entries that the pointer list above still
    // refers to.
    for (const auto& duplicate : duplicates) recordLocalChange(duplicate, writer, true);
    return !duplicates.empty();
}

bool ConnectionSyncDocument::containsAccount(const AccountConnectionRecord& connection) const {
    const auto key = connection.identityKey();
    // Without this return, an absent key would equal the absent key of any other keyless entry and
    // report a match.
    if (!key) return false;
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& entry) { return entry.second.value.connection.identityKey() == key; });
}

void ConnectionSyncDocument::applySavedRecord(const SyncedConnection& saved, const Bytes& systemFields) {
    const auto found = entries.find(recordName(saved.connection));
    if (found == entries.end()) return;
    found->second.systemFields = systemFields;
    found->second.writtenTag = systemFields;
    // An edit made while the send was under way differs from what was saved and keeps waiting:
    // with revision 5 saved and 6 held here, the entry stays pending.
    found->second.pending = !(found->second.value == saved);
    changed.insert(found->first);
}

void ConnectionSyncDocument::applyFetchedRecord(SyncedConnection incoming, Bytes systemFields) {
    // Taken before `incoming` is moved from; for the same reason `changed` gets its copy before
    // the key moves into the map.
    std::string key = recordName(incoming.connection);
    const auto found = entries.find(key);
    changed.insert(key);
    if (found == entries.end()) {
        entries.emplace(std::move(key), Entry{std::move(incoming), std::move(systemFields), false, {}, {}});
        return;
    }
    // Moved, not copied, whichever version wins: a record may be tens of kilobytes.
    Entry& entry = found->second;
    // resolved() returns a reference to the winner, so comparing addresses tells which side won.
    // This has to happen before either value is moved.
    const bool localWins = &entry.value.resolved(incoming) == &entry.value;
    const bool pending = localWins && !(entry.value == incoming);
    SyncedConnection winner = localWins ? std::move(entry.value) : std::move(incoming);
    // The system fields come from the fetch even when the local version wins, since they describe
    // the record as it is stored now. The right side is complete before the assignment, so moving
    // out of `entry` into its own replacement works.
    entry = Entry{std::move(winner), std::move(systemFields), pending, std::move(entry.writtenTag),
                  std::move(entry.sentDigest)};
}

void ConnectionSyncDocument::applyFetchedRecords(std::vector<std::pair<SyncedConnection, Bytes>> incoming,
                                                 const std::string& writer) {
    // By identity key: the live entries in the order of activeConnections() (creation date, then id).
    using Place = std::tuple<double, std::string, std::string>;  // created, id text, entry name
    // Holds each live entry that has an identity key once, under that key. The first place of a
    // group is the survivor, and a group left empty is removed.
    std::map<std::string, std::set<Place>> live;
    const auto placeOf = [](const std::string& name,
                            const Entry& entry) -> std::optional<std::pair<std::string, Place>> {
        if (entry.value.deleted) return std::nullopt;
        auto key = entry.value.connection.identityKey();
        if (!key) return std::nullopt;
        return std::pair{std::move(*key), Place{entry.value.connection.createdAt.secondsSinceReferenceDate,
                                                entry.value.connection.id.uuidString(), name}};
    };
    // Must run before the entry changes: the place is worked out from the entry's present value,
    // and afterwards the old place could no longer be found.
    const auto forget = [&](const std::string& name) {
        const auto found = entries.find(name);
        if (found == entries.end()) return;
        if (auto place = placeOf(name, found->second)) {
            const auto group = live.find(place->first);
            if (group == live.end()) return;
            group->second.erase(place->second);
            if (group->second.empty()) live.erase(group);
        }
    };
    const auto remember = [&](const std::string& name) {
        const auto found = entries.find(name);
        if (found == entries.end()) return;
        if (auto place = placeOf(name, found->second)) live[place->first].insert(std::move(place->second));
    };
    // Every later live entry of the account becomes a tombstone, as retireDuplicateAccounts does.
    const auto retire = [&](const std::string& key) {
        const auto group = live.find(key);
        if (group == live.end() || group->second.size() < 2) return;
        // With creation dates 10, 20 and 30 the first stays and the other two are retired. Their
        // names are copied out first because forget() erases from the set being walked.
        std::vector<std::string> later;
        for (auto it = std::next(group->second.begin()); it != group->second.end(); ++it)
            later.push_back(std::get<2>(*it));
        for (const auto& name : later) {
            forget(name);
            recordLocalChange(entries.at(name).value.connection, writer, true);
            // The entry is a tombstone by now and has no place, so this adds nothing to the index.
            remember(name);
        }
    };
    // Stays false until the first record is applied, so an empty batch retires nothing, not even
    // duplicates already present.
    bool indexed = false;
    for (auto& [value, systemFields] : incoming) {
        const std::string name = recordName(value.connection);
        if (indexed) forget(name);
        applyFetchedRecord(std::move(value), std::move(systemFields));
        if (!indexed) {
            // The first record is followed by a look at every account, as before it; the index
            // starts here.
            for (const auto& [entryName, entry] : entries) remember(entryName);
            std::vector<std::string> keys;
            for (const auto& [key, group] : live) keys.push_back(key);
            for (const auto& key : keys) retire(key);
            indexed = true;
            continue;
        }
        remember(name);
        if (const auto found = entries.find(name); found != entries.end()) {
            // The one retired may be the record just applied or one held before, whichever was
            // created later.
            if (auto place = placeOf(name, found->second)) retire(place->first);
        }
    }
}

std::size_t ConnectionSyncDocument::pendingCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.second.pending; }));
}

namespace {

// Absent optional fields are left out rather than written as null, and entryFrom reads them back
// as absent.
Json entryJson(const ConnectionSyncDocument::Entry& entry) {
    // What SyncedConnection::encoded() refuses.
    if (!std::isfinite(entry.value.connection.createdAt.secondsSinceReferenceDate))
        throw std::invalid_argument("a connection date is not a finite number");
    Json json = Json::object();
    json["value"] = entry.value.toJson();
    if (entry.systemFields) json["systemFields"] = base64Encode(*entry.systemFields);
    json["pending"] = entry.pending;
    if (entry.writtenTag) json["writtenTag"] = *entry.writtenTag;
    if (entry.sentDigest) json["sentDigest"] = base64Encode(*entry.sentDigest);
    return json;
}

}  // namespace

// `changed` is not taken over: the copy starts with no noted names and a generation of its own.
ConnectionSyncDocument ConnectionSyncDocument::withoutNames() const {
    ConnectionSyncDocument copy;
    copy.engineState = engineState;
    copy.migratedLocal = migratedLocal;
    copy.lastSynced = lastSynced;
    copy.zoneSeen = zoneSeen;
    for (const auto& [name, entry] : entries) {
        Entry unnamed{SyncedConnection{entry.value.connection.withoutName(), entry.value.revision, entry.value.writer,
                                       entry.value.deleted},
                      entry.systemFields, entry.pending, entry.writtenTag, entry.sentDigest};
        // The source is walked in key order, so each insertion belongs at the end and the hint
        // spares a search.
        copy.entries.emplace_hint(copy.entries.end(), name, std::move(unnamed));
    }
    return copy;
}

std::string ConnectionSyncDocument::encodedEntry(const Entry& entry) { return compactJson(entryJson(entry)); }

std::string ConnectionSyncDocument::encodedHeader(bool withLastSynced) const {
    Json header = Json::object();
    // Put in after the rest: the state grows with the library.
    if (engineState) header["engineState"] = "";
    header["migratedLocal"] = migratedLocal;
    if (lastSynced && withLastSynced) header["lastSynced"] = jsonDate(*lastSynced);
    // Written only when true; headerFrom reads a missing field as false.
    if (zoneSeen) header["zoneSeen"] = true;
    return engineState ? compactJsonWithText(header, "engineState", base64Encode(*engineState)) : compactJson(header);
}

std::string ConnectionSyncDocument::encoded() const {
    // Entry by entry: a tree of the whole document would hold every value at once.
    std::string out = "{\"entries\":{";
    bool first = true;
    for (const auto& [name, entry] : entries) {
        if (!first) out += ',';
        first = false;
        out += compactJson(Json(name));
        out += ':';
        out += encodedEntry(entry);
    }
    out += "},";
    // The header has at least `migratedLocal`, so what follows the comma is never a lone brace. A
    // document without entries gives {"entries":{},"migratedLocal":false}.
    out += std::string_view(encodedHeader()).substr(1);  // the header without its opening brace
    return out;
}

namespace {

Bytes base64Field(const JsonReader& reader) {
    const auto decoded = base64Decode(reader.string());
    // fail() has to throw, since the value is dereferenced right after it.
    if (!decoded) reader.fail("expected Base64 data");
    return *decoded;
}

}  // namespace

namespace {

ConnectionSyncDocument::Entry entryFrom(const JsonReader& entry) {
    if (!entry.isObject()) entry.fail("expected an object");
    ConnectionSyncDocument::Entry decoded;
    decoded.value = SyncedConnection::fromJson(entry.at("value"));
    decoded.pending = entry.boolean("pending");
    if (const auto fields = entry.optional("systemFields")) decoded.systemFields = base64Field(*fields);
    decoded.writtenTag = entry.optString("writtenTag");
    if (const auto sent = entry.optional("sentDigest")) decoded.sentDigest = base64Field(*sent);
    return decoded;
}

void headerFrom(const JsonReader& root, ConnectionSyncDocument& document) {
    document.migratedLocal = root.boolean("migratedLocal");
    if (const auto state = root.optional("engineState")) document.engineState = base64Field(*state);
    document.lastSynced = root.optDate("lastSynced");
    document.zoneSeen = root.optBoolean("zoneSeen").value_or(false);
}

}  // namespace

ConnectionSyncDocument ConnectionSyncDocument::decoded(std::string_view bytes) {
    const Json json = parseJson(bytes);
    const JsonReader root(json);
    if (!root.isObject()) root.fail("expected an object");
    ConnectionSyncDocument document;
    const auto entries = root.at("entries");
    if (!entries.isObject()) entries.fail("expected an object");
    // The entry's name is added to the path so that a decoding error tells which entry it came
    // from. Writing to `entries` directly notes nothing in `changed`.
    for (const auto& [name, value] : entries.json().items())
        document.entries[name] = entryFrom(JsonReader(value, entries.path() + "." + name));
    headerFrom(root, document);
    return document;
}

ConnectionSyncDocument::Entry ConnectionSyncDocument::decodedEntry(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return entryFrom(JsonReader(json));
}

// Leaves the entries and `changed` as they are. Fields are replaced one after another, so a
// failure partway may leave the earlier ones already set.
void ConnectionSyncDocument::decodeHeader(std::string_view bytes) {
    const Json json = parseJson(bytes);
    const JsonReader root(json);
    if (!root.isObject()) root.fail("expected an object");
    headerFrom(root, *this);
}

}  // namespace tallimo
