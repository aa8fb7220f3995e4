/*
 * Reads and writes the usage record and looks up single windows in it. Writing runs from encoded
 * through toJson to each window's toJson; decoded retraces that path, and a decoding error in one
 * window discards the whole record. The order of the windows survives both directions, which
 * secondaryWindow relies on because it picks by position.
 */
#include "core/services/providers/commandcode/CommandCodeUsage.h"

namespace tallimo {

Json CommandCodeUsage::Window::toJson() const {
    Json json = Json::object();
    json["kind"] = std::string(rawValue(kind));
    json["usedPercent"] = usedPercent;
    if (resetsAt) json["resetsAt"] = jsonDate(*resetsAt);
    return json;
}

CommandCodeUsage::Window CommandCodeUsage::Window::fromJson(const JsonReader& reader) {
    // Kept as a reader of its own so that the error below can name the path of "kind" and not just
    // that of the window.
    const JsonReader kindReader = reader.at("kind");
    const auto kind = commandCodeWindowKindFromRaw(kindReader.string());
    if (!kind) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, kindReader.path(),
                              "Cannot initialize CommandCodeWindowKind from the given text");
    }
    return Window{*kind, reader.real("usedPercent"), reader.optDate("resetsAt")};
}

std::optional<CommandCodeUsage::Window> CommandCodeUsage::window(CommandCodeWindowKind kind) const {
    for (const Window& candidate : windows) {
        // Hands out a copy, so changing the result leaves the usage as it was.
        if (candidate.kind == kind) return candidate;
    }
    return std::nullopt;
}

std::optional<CommandCodeUsage::Window> CommandCodeUsage::secondaryWindow() const {
    if (windows.size() < 2) return std::nullopt;
    return windows[1];
}

Json CommandCodeUsage::toJson() const {
    Json json = Json::object();
    // Written even when there are no windows, because fromJson requires the key; an empty array
    // reads back as an empty list.
    Json list = Json::array();
    for (const Window& item : windows) list.push_back(item.toJson());
    json["windows"] = std::move(list);
    if (planName) json["planName"] = *planName;
    json["monthlyCreditsRemaining"] = monthlyCreditsRemaining;
    if (monthlyCreditsTotal) json["monthlyCreditsTotal"] = *monthlyCreditsTotal;
    json["purchasedCredits"] = purchasedCredits;
    return json;
}

CommandCodeUsage CommandCodeUsage::fromJson(const JsonReader& reader) {
    CommandCodeUsage usage;
    for (const JsonReader& element : reader.at("windows").elements())
        usage.windows.push_back(Window::fromJson(element));
    usage.planName = reader.optString("planName");
    usage.monthlyCreditsRemaining = reader.real("monthlyCreditsRemaining");
    usage.monthlyCreditsTotal = reader.optReal("monthlyCreditsTotal");
    usage.purchasedCredits = reader.real("purchasedCredits");
    return usage;
}

std::string CommandCodeUsage::encoded() const { return compactJson(toJson()); }

std::optional<CommandCodeUsage> CommandCodeUsage::decoded(std::string_view bytes) {
    try {
        const Json json = parseJson(bytes);
        return fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
