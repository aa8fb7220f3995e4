/*
 * Writes the usage windows as JSON, reads them back and looks windows up. Order matters: the JSON
 * array keeps the order of the list, and secondaryWindow goes by position, whereas window()
 * searches by kind.
 */
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"

namespace tallimo {

Json OpenCodeGoUsage::Window::toJson() const {
    Json json = Json::object();
    json["kind"] = std::string(rawValue(kind));
    json["usedPercent"] = usedPercent;
    if (resetsAt) json["resetsAt"] = jsonDate(*resetsAt);
    return json;
}

OpenCodeGoUsage::Window OpenCodeGoUsage::Window::fromJson(const JsonReader& reader) {
    Window window;
    // Kept as a reader of its own so that the error below can carry the path of "kind".
    const JsonReader kindReader = reader.at("kind");
    const auto kind = openCodeGoWindowKindFromRaw(kindReader.string());
    if (!kind) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, kindReader.path(),
                              "Cannot initialize OpenCodeGoWindowKind from the stored value");
    }
    window.kind = *kind;
    window.usedPercent = reader.real("usedPercent");
    window.resetsAt = reader.optDate("resetsAt");
    return window;
}

std::optional<OpenCodeGoUsage::Window> OpenCodeGoUsage::window(OpenCodeGoWindowKind kind) const {
    for (const Window& candidate : windows) {
        if (candidate.kind == kind) return candidate;
    }
    return std::nullopt;
}

std::optional<OpenCodeGoUsage::Window> OpenCodeGoUsage::secondaryWindow() const {
    // Position decides, not kind: a list of session and monthly gives monthly here.
    if (windows.size() < 2) return std::nullopt;
    return windows[1];
}

Json OpenCodeGoUsage::toJson() const {
    Json list = Json::array();
    for (const Window& window : windows) list.push_back(window.toJson());
    Json json = Json::object();
    json["windows"] = std::move(list);
    return json;
}

OpenCodeGoUsage OpenCodeGoUsage::fromJson(const JsonReader& reader) {
    OpenCodeGoUsage usage;
    // One unreadable element throws and so rejects the whole usage, rather than being skipped.
    for (const JsonReader& element : reader.at("windows").elements())
        usage.windows.push_back(Window::fromJson(element));
    return usage;
}

std::string OpenCodeGoUsage::encoded() const { return compactJson(toJson()); }

std::optional<OpenCodeGoUsage> OpenCodeGoUsage::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        // Nothing means unreadable; a readable record with an empty list still gives a usage.
        return std::nullopt;
    }
}

}  // namespace tallimo
