/*
 * Converts a menu bar metric to its raw string and back through one shared table, so both
 * directions agree, and gives its display title.
 */
#include "corvaneMac/catalog/ClaudeMenuBarMetric.h"

#include <utility>

#include "platform/Localization.h"

namespace tallimo {

namespace {

constexpr std::array<std::pair<ClaudeMenuBarMetric, std::string_view>, 3> kRawValues = {{
    {ClaudeMenuBarMetric::weekly, "weekly"},
    {ClaudeMenuBarMetric::session, "session"},
    {ClaudeMenuBarMetric::fable, "fable"},
}};

}  // namespace

std::string_view rawValue(ClaudeMenuBarMetric metric) {
    for (const auto& [candidate, raw] : kRawValues)
        if (candidate == metric) return raw;
    // Reached only for an enum value that has no row in the table.
    return {};
}

std::optional<ClaudeMenuBarMetric> claudeMenuBarMetricFromRaw(std::string_view raw) {
    for (const auto& [metric, candidate] : kRawValues)
        if (candidate == raw) return metric;
    // Matching is exact: "weekly" is found, "Weekly" is not.
    return std::nullopt;
}

std::string title(ClaudeMenuBarMetric metric, const std::string& locale) {
    switch (metric) {
    case ClaudeMenuBarMetric::weekly:
        return localized("Weekly", locale);
    case ClaudeMenuBarMetric::session:
        return localized("Session", locale);
    case ClaudeMenuBarMetric::fable:
        return "Fable";
    }
    // Reached only for a value outside the cases above.
    return {};
}

}  // namespace tallimo
