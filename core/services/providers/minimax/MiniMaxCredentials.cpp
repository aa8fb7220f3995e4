/*
 * Converts a MiniMax key and its region to compact JSON and back. Reading is strict in fromJson,
 * which throws, while decoded turns the same failures into an empty result.
 */
#include "core/services/providers/minimax/MiniMaxCredentials.h"

namespace tallimo {

Json MiniMaxCredentials::toJson() const {
    Json json = Json::object();
    json["apiKey"] = apiKey;
    json["region"] = std::string(rawValue(region));
    return json;
}

MiniMaxCredentials MiniMaxCredentials::fromJson(const JsonReader& reader) {
    MiniMaxCredentials record;
    record.apiKey = reader.string("apiKey");
    const JsonReader regionReader = reader.at("region");
    const auto region = miniMaxRegionFromRaw(regionReader.string());
    if (!region) {
        // The region's own reader supplies the path, so the error points at the "region" member
        // and not at the whole record.
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, regionReader.path(),
                              "Cannot initialize MiniMaxRegion from the stored value");
    }
    record.region = *region;
    return record;
}

std::string MiniMaxCredentials::encoded() const { return compactJson(toJson()); }

std::optional<MiniMaxCredentials> MiniMaxCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
