/*
 * Converts a Codex credential record to JSON bytes and back. encoded and decoded work on the bytes
 * and rely on toJson and fromJson, which must agree on each key and on the date form, or records
 * already stored stop being readable.
 */
#include "core/services/providers/codex/CodexCredentials.h"

namespace tallimo {

Json CodexCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["idToken"] = idToken;
    json["expiresAt"] = jsonDate(expiresAt);
    json["accountID"] = accountID;
    json["email"] = email;
    return json;
}

CodexCredentials CodexCredentials::fromJson(const JsonReader& reader) {
    CodexCredentials record;
    record.accessToken = reader.string("accessToken");
    record.refreshToken = reader.string("refreshToken");
    record.idToken = reader.string("idToken");
    record.expiresAt = reader.date("expiresAt");
    record.accountID = reader.string("accountID");
    record.email = reader.string("email");
    return record;
}

std::string CodexCredentials::encoded() const { return compactJson(toJson()); }

std::optional<CodexCredentials> CodexCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        // Malformed JSON and a missing or wrongly typed member end the same way, as no record.
        return std::nullopt;
    }
}

}  // namespace tallimo
