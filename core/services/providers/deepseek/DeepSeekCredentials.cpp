/*
 * Turns a DeepSeek credential record into JSON bytes and back, with one key name shared by both
 * directions.
 */
#include "core/services/providers/deepseek/DeepSeekCredentials.h"

namespace tallimo {

Json DeepSeekCredentials::toJson() const {
    Json json = Json::object();
    json["apiKey"] = apiKey;
    return json;
}

DeepSeekCredentials DeepSeekCredentials::fromJson(const JsonReader& reader) {
    return DeepSeekCredentials{reader.string("apiKey")};
}

std::string DeepSeekCredentials::encoded() const { return compactJson(toJson()); }

std::optional<DeepSeekCredentials> DeepSeekCredentials::decoded(std::string_view bytes) {
    try {
        // Malformed JSON and a missing or mistyped key both arrive as JsonDecodeError and so both
        // become nothing.
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
