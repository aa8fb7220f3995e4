/*
 * Carries one version of a connection to and from compact JSON and picks the winner of two
 * versions. Encoding refuses a non-finite date first, and decoding checks the shape and nulls
 * before the record's own decoder runs.
 */
#include "core/app/sync/SyncedConnection.h"

#include <cmath>
#include <stdexcept>

namespace tallimo {

// Returns a reference to one of the two operands, not a copy, so both must outlive its use.
const SyncedConnection& SyncedConnection::resolved(const SyncedConnection& other) const {
    // Deletion outranks revision: a tombstone at revision 2 beats a live version at revision 5.
    if (deleted != other.deleted) return deleted ? *this : other;
    if (revision != other.revision) return revision > other.revision ? *this : other;
    if (writer == other.writer) return *this;
    return writer < other.writer ? other : *this;
}

Json SyncedConnection::toJson() const {
    Json json = Json::object();
    json["connection"] = connection.toJson();
    json["revision"] = revision;
    json["writer"] = writer;
    json["deleted"] = deleted;
    return json;
}

namespace {

// The record's decoder reads null as absent; a payload of ours never holds null.
void requireNoNull(const JsonReader& reader, const char* key) {
    // An absent key passes here and is left to the decoder.
    if (reader.has(key) && reader.json().at(key).is_null()) reader.at(key).fail("null is not allowed");
}

}  // namespace

SyncedConnection SyncedConnection::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("expected an object");
    SyncedConnection value;
    const auto connection = reader.at("connection");
    if (!connection.isObject()) connection.fail("expected an object");
    for (const char* key : {"id", "providerRaw", "name", "createdAt", "usesLegacyCredentials"})
        requireNoNull(connection, key);
    value.connection = AccountConnectionRecord::fromJson(connection);
    value.revision = reader.integer("revision");
    value.writer = reader.string("writer");
    value.deleted = reader.boolean("deleted");
    return value;
}

std::string SyncedConnection::encoded() const {
    // JSON has no number for NaN or infinity, so such a date must stop here.
    if (!std::isfinite(connection.createdAt.secondsSinceReferenceDate))
        throw std::invalid_argument("a connection date is not a finite number");
    return compactJson(toJson());
}

SyncedConnection SyncedConnection::decoded(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

}  // namespace tallimo
