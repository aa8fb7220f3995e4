/*
 * Converts a MiniMax usage result to JSON and back, leaving absent optionals out when writing and
 * accepting their absence when reading. A JsonDecodeError from parsing or from a member makes
 * decoded return nothing.
 */
#include "core/services/providers/minimax/MiniMaxUsage.h"

namespace tallimo {

Json MiniMaxUsage::toJson() const {
    Json json = Json::object();
    if (plan) json["plan"] = *plan;
    if (weekly) json["weekly"] = weekly->toJson();
    if (session) json["session"] = session->toJson();
    // Written even when false, because fromJson requires this member and would reject a record
    // without it.
    json["weeklyUnlimited"] = weeklyUnlimited;
    return json;
}

MiniMaxUsage MiniMaxUsage::fromJson(const JsonReader& reader) {
    MiniMaxUsage usage;
    usage.plan = reader.optString("plan");
    if (const auto weekly = reader.optional("weekly")) usage.weekly = MiniMaxUsageWindow::fromJson(*weekly);
    if (const auto session = reader.optional("session")) usage.session = MiniMaxUsageWindow::fromJson(*session);
    usage.weeklyUnlimited = reader.boolean("weeklyUnlimited");
    return usage;
}

std::string MiniMaxUsage::encoded() const { return compactJson(toJson()); }

std::optional<MiniMaxUsage> MiniMaxUsage::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
