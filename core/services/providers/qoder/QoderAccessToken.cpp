/*
 * Writes a job token as JSON and reads it back; a token without an expiry date stays without one.
 */
#include "core/services/providers/qoder/QoderAccessToken.h"

namespace tallimo {

Json QoderAccessToken::toJson() const {
    Json json = Json::object();
    json["value"] = value;
    if (expiresAt) json["expiresAt"] = jsonDate(*expiresAt);
    return json;
}

QoderAccessToken QoderAccessToken::fromJson(const JsonReader& reader) {
    return QoderAccessToken{reader.string("value"), reader.optDate("expiresAt")};
}

}  // namespace tallimo
