#pragma once
// The widget's own vocabulary for services, colour schemes and highlight metrics: the strings its
// stored configurations and deep links use. Services are the app's one enumeration, UsageProvider.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/credentials/UsageProvider.h"

namespace tallimo {

/// The order the widget lists services in (its configuration's choices, sample entries).
inline constexpr std::array<UsageProvider, 13> kAllWidgetUsageProviders = {
    UsageProvider::codex,       UsageProvider::claude,     UsageProvider::grok,     UsageProvider::kimi,
    UsageProvider::cursor,      UsageProvider::glm,        UsageProvider::minimax,  UsageProvider::qoder,
    UsageProvider::deepseek,    UsageProvider::opencodego, UsageProvider::musecode, UsageProvider::commandcode,
    UsageProvider::antigravity,
};

/// The service's place in that order: the index of the widget's per-service tables.
constexpr std::size_t widgetOrderIndex(UsageProvider provider) {
    std::size_t index = 0;
    while (index < kAllWidgetUsageProviders.size() && kAllWidgetUsageProviders[index] != provider) ++index;
    return index;
}

/// tallimo://provider/<raw value>
std::string appURL(UsageProvider provider);
/// The prefix of the service's single-account keys: none for Codex, else the raw value and ".".
std::string legacyKeyPrefix(UsageProvider provider);

enum class WidgetColorScheme { system, light, dark };
std::string_view rawValue(WidgetColorScheme scheme);
std::optional<WidgetColorScheme> widgetColorSchemeFromRaw(std::string_view raw);
/// "System", "Light", "Dark".
std::string displayName(WidgetColorScheme scheme);

enum class WidgetHighlightMetric { used, remaining };
std::string_view rawValue(WidgetHighlightMetric metric);

}  // namespace tallimo
