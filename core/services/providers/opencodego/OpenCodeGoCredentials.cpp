/*
 * Converts the key record to compact JSON and back, using the same "apiKey" member both ways.
 */
#include "core/services/providers/opencodego/OpenCodeGoCredentials.h"

namespace tallimo {

Json OpenCodeGoCredentials::toJson() const {
    Json json = Json::object();
    json["apiKey"] = apiKey;
    return json;
}

OpenCodeGoCredentials OpenCodeGoCredentials::fromJson(const JsonReader& reader) {
    return OpenCodeGoCredentials{reader.string("apiKey")};
}

std::string OpenCodeGoCredentials::encoded() const { return compactJson(toJson()); }

std::optional<OpenCodeGoCredentials> OpenCodeGoCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        // Unparsable bytes and a missing or mistyped key end alike here, so callers cannot tell
        // them apart.
        return std::nullopt;
    }
}

}  // namespace tallimo
