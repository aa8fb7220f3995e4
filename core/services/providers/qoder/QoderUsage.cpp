/*
 * Writes a usage record to JSON and reads it back, handing each quota to QoderQuota. The two
 * directions must keep the same keys, because encoded and decoded are built on them.
 */
#include "core/services/providers/qoder/QoderUsage.h"

namespace tallimo {

Json QoderUsage::toJson() const {
    Json json = Json::object();
    json["userID"] = userID;
    json["plan"] = plan;
    if (usedPercent) json["usedPercent"] = *usedPercent;
    if (expiresAt) json["expiresAt"] = jsonDate(*expiresAt);
    Json list = Json::array();
    for (const QoderQuota& quota : quotas) list.push_back(quota.toJson());
    json["quotas"] = std::move(list);
    return json;
}

QoderUsage QoderUsage::fromJson(const JsonReader& reader) {
    QoderUsage usage;
    usage.userID = reader.string("userID");
    usage.plan = reader.string("plan");
    usage.usedPercent = reader.optReal("usedPercent");
    usage.expiresAt = reader.optDate("expiresAt");
    // One malformed quota throws out of the loop, so the whole record is refused rather than
    // returned in part.
    for (const JsonReader& element : reader.at("quotas").elements())
        usage.quotas.push_back(QoderQuota::fromJson(element));
    return usage;
}

std::string QoderUsage::encoded() const { return compactJson(toJson()); }

std::optional<QoderUsage> QoderUsage::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        // Inside the try because missing members throw here, after parsing has succeeded.
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
