/*
 * Maps the error body onto optional members, checking at each level that the value is an object
 * before reading from it. decode parses the bytes and passes them to fromJson.
 */
#include "core/services/providers/kimi/KimiAPIErrorResponse.h"

namespace tallimo {

namespace {

void requireObject(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
}

}  // namespace

bool KimiAPIErrorResponse::hasFeatureNoPermission() const {
    // Absent details mean that the reason is unknown, which counts as no match.
    if (!details) return false;
    for (const auto& detail : *details) {
        if (detail.debug && detail.debug->reason == "REASON_FEATURE_NO_PERMISSION") return true;
    }
    return false;
}

KimiAPIErrorResponse KimiAPIErrorResponse::fromJson(const JsonReader& reader) {
    requireObject(reader);
    KimiAPIErrorResponse response;
    response.code = reader.optString("code");
    if (const auto details = reader.optional("details")) {
        std::vector<Detail> entries;
        for (const auto& element : details->elements()) {
            requireObject(element);
            Detail detail;
            if (const auto debug = element.optional("debug")) {
                requireObject(*debug);
                // A debug object without a reason is kept with an empty optional, which never
                // equals the searched text.
                detail.debug = DebugDetail{debug->optString("reason")};
            }
            entries.push_back(std::move(detail));
        }
        // An empty array gives a present but empty list.
        response.details = std::move(entries);
    }
    return response;
}

KimiAPIErrorResponse KimiAPIErrorResponse::decode(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

}  // namespace tallimo
