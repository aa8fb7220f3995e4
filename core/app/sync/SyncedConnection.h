#pragma once
// One version of one synchronised connection: the payload that travels to the user's other
// computers, and the rule that decides between two versions of the same connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

struct SyncedConnection {
    AccountConnectionRecord connection;
    /// 1 for the first version; every later local change adds 1.
    std::int64_t revision = 1;
    /// Writer identifier of the computer that made this version.
    std::string writer;
    /// A tombstone keeps the last connection data.
    bool deleted = false;

    bool operator==(const SyncedConnection&) const = default;

    /// The winner between this (local) version and `other`: a deletion, then the higher revision,
    /// then the writer ordering after the other; on a full tie the local version.
    const SyncedConnection& resolved(const SyncedConnection& other) const;

    Json toJson() const;
    /// Strict: every key required, of its type. Throws JsonDecodeError.
    static SyncedConnection fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON; throws when a value cannot be encoded (a non-finite date).
    std::string encoded() const;
    /// Throws JsonDecodeError.
    static SyncedConnection decoded(std::string_view bytes);
};

/// The record name of a connection: its id as upper-case UUID text.
inline std::string recordName(const AccountConnectionRecord& connection) { return connection.id.uuidString(); }

}  // namespace tallimo
