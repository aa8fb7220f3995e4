/*
 * Converts CursorMenuBarMetric values to and from their texts through one table that both
 * directions scan, so a new case needs a row there. An unlisted metric gives an empty view; a text
 * must match exactly, case included.
 */
#include "corvaneMac/catalog/CursorMenuBarMetric.h"

#include <utility>

namespace tallimo {

namespace {

constexpr std::array<std::pair<CursorMenuBarMetric, std::string_view>, 3> kRawValues = {{
    {CursorMenuBarMetric::automatic, "auto"},
    {CursorMenuBarMetric::api, "api"},
    {CursorMenuBarMetric::grokBot, "grokBot"},
}};

}  // namespace

std::string_view rawValue(CursorMenuBarMetric metric) {
    for (const auto& [candidate, raw] : kRawValues)
        if (candidate == metric) return raw;
    return {};
}

std::optional<CursorMenuBarMetric> cursorMenuBarMetricFromRaw(std::string_view raw) {
    for (const auto& [metric, candidate] : kRawValues)
        if (candidate == raw) return metric;
    return std::nullopt;
}

}  // namespace tallimo
