/*
 * Turns a credential record into its JSON text and back, and builds the account's shown name.
 * encoded() prints what toJson() lists and decoded() reverses it through fromJson(), so the two
 * lists of keys have to stay identical.
 */
#include "core/services/providers/grok/GrokCredentials.h"

#include "core/platform/Text.h"

namespace tallimo {

Json GrokCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["expiresAt"] = jsonDate(expiresAt);
    json["userID"] = userID;
    json["email"] = email;
    json["firstName"] = firstName;
    json["lastName"] = lastName;
    json["teamID"] = teamID;
    json["principalType"] = principalType;
    return json;
}

GrokCredentials GrokCredentials::fromJson(const JsonReader& reader) {
    GrokCredentials record;
    record.accessToken = reader.string("accessToken");
    record.refreshToken = reader.string("refreshToken");
    record.expiresAt = reader.date("expiresAt");
    record.userID = reader.string("userID");
    record.email = reader.string("email");
    record.firstName = reader.string("firstName");
    record.lastName = reader.string("lastName");
    record.teamID = reader.string("teamID");
    record.principalType = reader.string("principalType");
    return record;
}

std::string GrokCredentials::encoded() const { return compactJson(toJson()); }

// Only JsonDecodeError becomes nullopt; other exceptions pass through. One missing key rejects the
// whole record, so a field newly required by fromJson() makes items written without it unreadable.
std::optional<GrokCredentials> GrokCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::string GrokCredentials::displayName() const {
    std::string name = trimWhitespaceAndNewlines(firstName);
    const std::string last = trimWhitespaceAndNewlines(lastName);
    // The space needs both parts: " Ada " with an empty last name gives "Ada", with no trailing
    // blank.
    if (!name.empty() && !last.empty()) name.push_back(' ');
    return name + last;
}

}  // namespace tallimo
