/*
 * Looks up Claude metrics and their stored raw strings in one shared table, so both directions
 * stay in step, and picks each metric's display title.
 */
#include "core/services/snapshots/ClaudeMenuBarMetric.h"

#include "core/platform/Localization.h"
#include "core/platform/RawValues.h"

namespace tallimo {

namespace {

constexpr RawValueTable<ClaudeMenuBarMetric, 3> kClaudeMetrics = {{
    {ClaudeMenuBarMetric::weekly, "weekly"},
    {ClaudeMenuBarMetric::session, "session"},
    {ClaudeMenuBarMetric::fable, "fable"},
}};

}  // namespace

std::string_view rawValue(ClaudeMenuBarMetric metric) { return rawValueIn(kClaudeMetrics, metric); }

std::optional<ClaudeMenuBarMetric> claudeMenuBarMetricFromRaw(std::string_view raw) {
    return valueForRaw(kClaudeMetrics, raw);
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
    // Reached only by a value outside the three enumerators, such as one cast from an integer; its
    // title is then empty.
    return {};
}

}  // namespace tallimo
