/*
 * Converts the credential record to JSON and back. toJson and fromJson must use the same keys and
 * the same date form, or records already stored stop being readable.
 */
#include "core/services/providers/kimi/KimiCredentials.h"

namespace tallimo {

Json KimiCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["tokenType"] = tokenType;
    json["scope"] = scope;
    json["expiresAt"] = jsonDate(expiresAt);
    json["deviceID"] = deviceID;
    return json;
}

KimiCredentials KimiCredentials::fromJson(const JsonReader& reader) {
    KimiCredentials record;
    record.accessToken = reader.string("accessToken");
    record.refreshToken = reader.string("refreshToken");
    record.tokenType = reader.string("tokenType");
    record.scope = reader.string("scope");
    record.expiresAt = reader.date("expiresAt");
    record.deviceID = reader.string("deviceID");
    return record;
}

std::string KimiCredentials::encoded() const { return compactJson(toJson()); }

std::optional<KimiCredentials> KimiCredentials::decoded(std::string_view bytes) {
    // Only decoding errors become an empty result; any other exception reaches the caller. An
    // empty token string is accepted here, since just presence and type are checked.
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
