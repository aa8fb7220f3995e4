/*
 * Converts a credential record to and from its JSON text. Writing runs from encoded() through
 * toJson(), reading from decoded() through fromJson(). The two directions spell the same seven
 * keys separately, so a key renamed on one side alone makes stored records unreadable.
 */
#include "core/services/providers/claude/ClaudeCredentials.h"

namespace tallimo {

Json ClaudeCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["expiresAt"] = jsonDate(expiresAt);
    json["accountID"] = accountID;
    json["email"] = email;
    json["organizationID"] = organizationID;
    json["organizationName"] = organizationName;
    return json;
}

ClaudeCredentials ClaudeCredentials::fromJson(const JsonReader& reader) {
    ClaudeCredentials record;
    record.accessToken = reader.string("accessToken");
    record.refreshToken = reader.string("refreshToken");
    record.expiresAt = reader.date("expiresAt");
    record.accountID = reader.string("accountID");
    record.email = reader.string("email");
    record.organizationID = reader.string("organizationID");
    record.organizationName = reader.string("organizationName");
    return record;
}

std::string ClaudeCredentials::encoded() const { return compactJson(toJson()); }

// Turns a JsonDecodeError, whether from parsing or from reading a member, into an empty result;
// other exceptions pass through to the caller.
std::optional<ClaudeCredentials> ClaudeCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
