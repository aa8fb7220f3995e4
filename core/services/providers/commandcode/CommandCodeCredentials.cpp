/*
 * Converts the API key record to compact JSON text and back. encoded writes through toJson and
 * decoded reads through fromJson, so both must agree on the "apiKey" member; a decoding failure
 * becomes an empty result instead of an exception.
 */
#include "core/services/providers/commandcode/CommandCodeCredentials.h"

namespace tallimo {

Json CommandCodeCredentials::toJson() const {
    Json json = Json::object();
    json["apiKey"] = apiKey;
    return json;
}

CommandCodeCredentials CommandCodeCredentials::fromJson(const JsonReader& reader) {
    return CommandCodeCredentials{reader.string("apiKey")};
}

std::string CommandCodeCredentials::encoded() const { return compactJson(toJson()); }

std::optional<CommandCodeCredentials> CommandCodeCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
