/*
 * Turns a credential record into keyring bytes and back, and tells when its access token is due
 * for renewal. Encoding and decoding go through the same four keys, so a key changed in one
 * direction must change in the other.
 */
#include "core/services/providers/antigravity/AntigravityCredentials.h"

namespace tallimo {

Json AntigravityCredentials::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken;
    json["refreshToken"] = refreshToken;
    json["expiresAt"] = jsonDate(expiresAt);
    json["email"] = email;
    return json;
}

AntigravityCredentials AntigravityCredentials::fromJson(const JsonReader& reader) {
    AntigravityCredentials record;
    record.accessToken = reader.string("accessToken");
    record.refreshToken = reader.string("refreshToken");
    record.expiresAt = reader.date("expiresAt");
    record.email = reader.string("email");
    return record;
}

bool AntigravityCredentials::needsRefresh(const std::optional<std::string>& rejectedAccessToken, Date now) const {
    if (accessToken.empty()) return true;
    // A refused token counts as due even if its expiry is far off.
    if (rejectedAccessToken && *rejectedAccessToken == accessToken) return true;
    // With the 300 s lead, a token expiring at 12:04 is already due at 12:00; one expiring at
    // 12:06 is not.
    return expiresAt <= now.adding(kRefreshLeadSeconds);
}

std::string AntigravityCredentials::encoded() const { return compactJson(toJson()); }

std::optional<AntigravityCredentials> AntigravityCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
