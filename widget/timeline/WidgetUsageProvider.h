#pragma once
// The widget's own vocabulary for services, colour schemes and highlight metrics: the strings its
// stored configurations and deep links use.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

enum class WidgetUsageProvider {
    codex,
    claude,
    grok,
    kimi,
    cursor,
    glm,
    minimax,
    qoder,
    deepseek,
    opencodego,
    musecode,
    commandcode,
    antigravity,
};

inline constexpr std::array<WidgetUsageProvider, 13> kAllWidgetUsageProviders = {
    WidgetUsageProvider::codex,       WidgetUsageProvider::claude,   WidgetUsageProvider::grok,
    WidgetUsageProvider::kimi,        WidgetUsageProvider::cursor,   WidgetUsageProvider::glm,
    WidgetUsageProvider::minimax,     WidgetUsageProvider::qoder,    WidgetUsageProvider::deepseek,
    WidgetUsageProvider::opencodego,  WidgetUsageProvider::musecode, WidgetUsageProvider::commandcode,
    WidgetUsageProvider::antigravity,
};

std::string_view rawValue(WidgetUsageProvider provider);
/// Exact match of the raw value (case-sensitive, no trimming); nothing otherwise.
std::optional<WidgetUsageProvider> widgetUsageProviderFromRaw(std::string_view raw);
/// The service's name; Codex, Claude, Grok, Kimi and Cursor go through the string table.
std::string displayName(WidgetUsageProvider provider);
/// tallimo://provider/<raw value>
std::string appURL(WidgetUsageProvider provider);
/// The prefix of the service's single-account keys: none for Codex, else the raw value and ".".
std::string legacyKeyPrefix(WidgetUsageProvider provider);

enum class WidgetColorScheme { system, light, dark };
std::string_view rawValue(WidgetColorScheme scheme);
std::optional<WidgetColorScheme> widgetColorSchemeFromRaw(std::string_view raw);
/// "System", "Light", "Dark".
std::string displayName(WidgetColorScheme scheme);

enum class WidgetHighlightMetric { used, remaining };
std::string_view rawValue(WidgetHighlightMetric metric);
std::optional<WidgetHighlightMetric> widgetHighlightMetricFromRaw(std::string_view raw);

}  // namespace tallimo
