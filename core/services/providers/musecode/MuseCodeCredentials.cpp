/*
 * Turns a credential record into compact JSON text and back. Writer and reader share the key
 * names, so renaming a key on one side alone would lose or reject saved data.
 */
#include "core/services/providers/musecode/MuseCodeCredentials.h"

namespace tallimo {

Json MuseCodeCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    if (email) json["email"] = *email;
    if (accountID) json["accountID"] = *accountID;
    return json;
}

MuseCodeCredentials MuseCodeCredentials::fromJson(const JsonReader& reader) {
    MuseCodeCredentials record;
    record.accessToken = reader.string("accessToken");
    record.email = reader.optString("email");
    record.accountID = reader.optString("accountID");
    return record;
}

std::string MuseCodeCredentials::encoded() const { return compactJson(toJson()); }

std::optional<MuseCodeCredentials> MuseCodeCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        // Malformed text and a record without its token both end here as an empty result; other
        // exceptions still reach the caller.
        return std::nullopt;
    }
}

}  // namespace tallimo
