/*
 * Supplies deep links, key prefixes, stored strings and display names for the widget, taking
 * services from the app's own UsageProvider. The link and the prefix are built on that type's
 * rawValue, so they follow any change to its strings.
 */
#include "widget/timeline/WidgetVocabulary.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string appURL(UsageProvider provider) { return "tallimo://provider/" + std::string(rawValue(provider)); }

// Grok, for example, gives "grok.", ready for a key name to be appended.
std::string legacyKeyPrefix(UsageProvider provider) {
    return provider == UsageProvider::codex ? std::string() : std::string(rawValue(provider)) + ".";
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

// Compares against rawValue, so a scheme's string is spelled in one place only.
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

// Two-way choice: whatever is not used reads as "remaining".
std::string_view rawValue(WidgetHighlightMetric metric) {
    return metric == WidgetHighlightMetric::used ? "used" : "remaining";
}

}  // namespace tallimo
