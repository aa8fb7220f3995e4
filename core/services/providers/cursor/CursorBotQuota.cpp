/*
 * Turns the bot-quota reply into a quota in two steps: fromJson copies the optional members, then
 * decode applies the rules that decide whether there is a quota at all.
 */
#include "core/services/providers/cursor/CursorBotQuota.h"

#include <algorithm>
#include <cmath>

#include "core/services/providers/InternetDateTime.h"

namespace tallimo {

CursorBotQuota::Response CursorBotQuota::Response::fromJson(const JsonReader& reader) {
    Response response;
    response.hasNonZeroIncludedLimit = reader.optBoolean("hasNonZeroIncludedLimit");
    response.usagePercent = reader.optReal("usagePercent");
    response.nextResetTimestampUtc = reader.optString("nextResetTimestampUtc");
    return response;
}

std::optional<CursorBotQuota> CursorBotQuota::decode(std::string_view body) {
    Response response;
    try {
        const Json json = parseJson(body);
        response = Response::fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    // An empty optional does not equal true, so a missing, null or false flag all end here.
    if (response.hasNonZeroIncludedLimit != true) return std::nullopt;
    if (!response.usagePercent || !std::isfinite(*response.usagePercent) || *response.usagePercent < 0) {
        return std::nullopt;
    }
    CursorBotQuota quota;
    // A reported 130 becomes 100; negative values were refused above, which keeps the result
    // within 0 to 100.
    quota.usedPercent = std::min(*response.usagePercent, 100.0);
    if (response.nextResetTimestampUtc) quota.resetsAt = parseInternetDateTime(*response.nextResetTimestampUtc);
    return quota;
}

}  // namespace tallimo
