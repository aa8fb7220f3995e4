/*
 * Converts a fetched usage state to JSON and back and answers lookups in its window list. The list
 * keeps the order it was given in both directions, and secondaryWindow relies on that order. A
 * single bad window fails the whole record, so decoded returns either a complete state or nothing.
 */
#include "core/services/providers/antigravity/AntigravityUsage.h"

namespace tallimo {

Json AntigravityUsage::Window::toJson() const {
    Json json = Json::object();
    json["kind"] = std::string(rawValue(kind));
    json["usedPercent"] = usedPercent;
    if (resetsAt) json["resetsAt"] = jsonDate(*resetsAt);
    return json;
}

AntigravityUsage::Window AntigravityUsage::Window::fromJson(const JsonReader& reader) {
    // The member's own reader is kept so that an unknown kind is reported with the path of "kind"
    // rather than that of the window.
    const JsonReader kindReader = reader.at("kind");
    const auto kind = antigravityWindowKindFromRaw(kindReader.string());
    if (!kind) throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, kindReader.path(), "unknown window kind");
    Window window;
    window.kind = *kind;
    window.usedPercent = reader.real("usedPercent");
    window.resetsAt = reader.optDate("resetsAt");
    return window;
}

// Goes by position, not by kind: with only one window there is no secondary one, whatever its
// kind.
std::optional<AntigravityUsage::Window> AntigravityUsage::secondaryWindow() const {
    if (windows.size() < 2) return std::nullopt;
    return windows[1];
}

// Should a kind occur twice, the earlier entry is returned.
std::optional<AntigravityUsage::Window> AntigravityUsage::window(AntigravityWindowKind kind) const {
    for (const Window& candidate : windows) {
        if (candidate.kind == kind) return candidate;
    }
    return std::nullopt;
}

Json AntigravityUsage::toJson() const {
    Json json = Json::object();
    Json list = Json::array();
    for (const Window& window : windows) list.push_back(window.toJson());
    json["windows"] = std::move(list);
    if (planName) json["planName"] = *planName;
    return json;
}

AntigravityUsage AntigravityUsage::fromJson(const JsonReader& reader) {
    AntigravityUsage usage;
    for (const JsonReader& element : reader.at("windows").elements())
        usage.windows.push_back(Window::fromJson(element));
    usage.planName = reader.optString("planName");
    return usage;
}

std::string AntigravityUsage::encoded() const { return compactJson(toJson()); }

std::optional<AntigravityUsage> AntigravityUsage::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
