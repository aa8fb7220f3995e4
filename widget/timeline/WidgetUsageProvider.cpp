/*
 * Translates services, colour schemes and highlight metrics between enumerators, stored strings
 * and display names. rawValue is the base: the reverse lookups for services and schemes, the deep
 * link and the key prefix are all derived from it, so changing one string changes them together.
 * Display names are separate and play no part in any lookup.
 */
#include "widget/timeline/WidgetUsageProvider.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string_view rawValue(WidgetUsageProvider provider) {
    // There is no default case, which lets a compiler warn when an enumerator is not handled. A
    // new service needs a case here and in displayName, and a place in kAllWidgetUsageProviders,
    // or its string will not be found again.
    switch (provider) {
        case WidgetUsageProvider::codex:
            return "codex";
        case WidgetUsageProvider::claude:
            return "claude";
        case WidgetUsageProvider::grok:
            return "grok";
        case WidgetUsageProvider::kimi:
            return "kimi";
        case WidgetUsageProvider::cursor:
            return "cursor";
        case WidgetUsageProvider::glm:
            return "glm";
        case WidgetUsageProvider::minimax:
            return "minimax";
        case WidgetUsageProvider::qoder:
            return "qoder";
        case WidgetUsageProvider::deepseek:
            return "deepseek";
        case WidgetUsageProvider::opencodego:
            return "opencodego";
        case WidgetUsageProvider::musecode:
            return "musecode";
        case WidgetUsageProvider::commandcode:
            return "commandcode";
        case WidgetUsageProvider::antigravity:
            return "antigravity";
    }
    // Only a value outside the enumerators gets here; it is treated as Codex.
    return "codex";
}

std::optional<WidgetUsageProvider> widgetUsageProviderFromRaw(std::string_view raw) {
    // Tries each listed service in turn, so "claude" is found while "Claude" gives nothing.
    for (auto provider : kAllWidgetUsageProviders) {
        if (rawValue(provider) == raw) return provider;
    }
    return std::nullopt;
}

std::string displayName(WidgetUsageProvider provider) {
    switch (provider) {
        case WidgetUsageProvider::codex:
            return localized("Codex");
        case WidgetUsageProvider::claude:
            return localized("Claude");
        case WidgetUsageProvider::grok:
            return localized("Grok");
        case WidgetUsageProvider::kimi:
            return localized("Kimi");
        case WidgetUsageProvider::cursor:
            return localized("Cursor");
        case WidgetUsageProvider::glm:
            // From here on the names are returned as written, without a string table lookup.
            return "GLM";
        case WidgetUsageProvider::minimax:
            return "MiniMax";
        case WidgetUsageProvider::qoder:
            return "Qoder";
        case WidgetUsageProvider::deepseek:
            return "DeepSeek";
        case WidgetUsageProvider::opencodego:
            return "OpenCode Go";
        case WidgetUsageProvider::musecode:
            return "Muse Code";
        case WidgetUsageProvider::commandcode:
            return "Command Code";
        case WidgetUsageProvider::antigravity:
            return "Antigravity";
    }
    // Unlike rawValue, an out-of-range value gives an empty text here and not another service's
    // name.
    return {};
}

std::string appURL(WidgetUsageProvider provider) { return "tallimo://provider/" + std::string(rawValue(provider)); }

// The dot belongs to the prefix, so a key name can be appended directly: Claude gives "claude.".
std::string legacyKeyPrefix(WidgetUsageProvider provider) {
    return provider == WidgetUsageProvider::codex ? std::string() : std::string(rawValue(provider)) + ".";
}

std::string_view rawValue(WidgetColorScheme scheme) {
    switch (scheme) {
        case WidgetColorScheme::system:
            return "system";
        case WidgetColorScheme::light:
            return "light";
        case WidgetColorScheme::dark:
            return "dark";
    }
    return "system";
}

// An unknown string gives nothing rather than system, which leaves the choice of a default to the
// caller.
std::optional<WidgetColorScheme> widgetColorSchemeFromRaw(std::string_view raw) {
    for (auto scheme : {WidgetColorScheme::system, WidgetColorScheme::light, WidgetColorScheme::dark}) {
        if (rawValue(scheme) == raw) return scheme;
    }
    return std::nullopt;
}

std::string displayName(WidgetColorScheme scheme) {
    switch (scheme) {
        case WidgetColorScheme::system:
            return localized("System");
        case WidgetColorScheme::light:
            return localized("Light");
        case WidgetColorScheme::dark:
            return localized("Dark");
    }
    return {};
}

// Anything other than used comes out as "remaining".
std::string_view rawValue(WidgetHighlightMetric metric) {
    return metric == WidgetHighlightMetric::used ? "used" : "remaining";
}

// These literals repeat those in rawValue and have to be changed together with them.
std::optional<WidgetHighlightMetric> widgetHighlightMetricFromRaw(std::string_view raw) {
    if (raw == "used") return WidgetHighlightMetric::used;
    if (raw == "remaining") return WidgetHighlightMetric::remaining;
    return std::nullopt;
}

}  // namespace tallimo
