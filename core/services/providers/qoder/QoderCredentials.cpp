/*
 * Converts the credential record to JSON and back, with the region as its raw value and the job
 * token as a nested object written only when there is one.
 */
#include "core/services/providers/qoder/QoderCredentials.h"

namespace tallimo {

Json QoderCredentials::toJson() const {
    Json json = Json::object();
    json["personalAccessToken"] = personalAccessToken;
    json["region"] = std::string(rawValue(region));
    if (accessToken) json["accessToken"] = accessToken->toJson();
    return json;
}

QoderCredentials QoderCredentials::fromJson(const JsonReader& reader) {
    QoderCredentials record;
    record.personalAccessToken = reader.string("personalAccessToken");
    const JsonReader regionReader = reader.at("region");
    const auto region = qoderRegionFromRaw(regionReader.string());
    if (!region) {
        // An unknown region rejects the record instead of falling back to a default one.
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, regionReader.path(),
                              "Cannot initialize QoderRegion from the stored value");
    }
    record.region = *region;
    // The job token may be missing, but one that is present and malformed throws, and decoded()
    // then gives nothing, not even the personal access token.
    if (const auto token = reader.optional("accessToken")) record.accessToken = QoderAccessToken::fromJson(*token);
    return record;
}

std::string QoderCredentials::encoded() const { return compactJson(toJson()); }

std::optional<QoderCredentials> QoderCredentials::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
