/*
 * Converts the credential record to JSON bytes and back. The keys and the date form written by
 * toJson must match what fromJson reads, or stored records stop loading.
 */
#include "core/services/providers/cursor/CursorCredentials.h"

namespace tallimo {

Json CursorCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["expiresAt"] = jsonDate(expiresAt);
    json["userID"] = userID;
    return json;
}

CursorCredentials CursorCredentials::fromJson(const JsonReader& reader) {
    CursorCredentials record;
    record.accessToken = reader.string("accessToken");
    record.refreshToken = reader.string("refreshToken");
    record.expiresAt = reader.date("expiresAt");
    record.userID = reader.string("userID");
    return record;
}

std::string CursorCredentials::encoded() const { return compactJson(toJson()); }

std::optional<CursorCredentials> CursorCredentials::decoded(std::string_view bytes) {
    // Covers both steps, since fromJson reports a missing member with the same exception as a
    // syntax error.
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
