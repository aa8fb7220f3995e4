/*
 * Turns a GLM credential record into JSON bytes and back, storing the region as its raw text and
 * not as an enum number.
 */
#include "core/services/providers/glm/GLMCredentials.h"

namespace tallimo {

Json GLMCredentials::toJson() const {
    Json json = Json::object();
    json["apiKey"] = apiKey;
    json["region"] = std::string(rawValue(region));
    return json;
}

GLMCredentials GLMCredentials::fromJson(const JsonReader& reader) {
    GLMCredentials record;
    record.apiKey = reader.string("apiKey");
    // The region's own reader is kept so that the error below can carry its path.
    const JsonReader regionReader = reader.at("region");
    const auto region = glmRegionFromRaw(regionReader.string());
    // An unknown region is an error and does not fall back to the struct's default; decoded()
    // turns it into nothing.
    if (!region) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, regionReader.path(),
                              "Cannot initialize GLMRegion from the given text");
    }
    record.region = *region;
    return record;
}

std::string GLMCredentials::encoded() const { return compactJson(toJson()); }

std::optional<GLMCredentials> GLMCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
