/*
 * Looks up Cursor metrics and their stored raw strings in one shared table; a further metric needs
 * an entry there and a larger table size to work in both directions.
 */
#include "core/services/snapshots/CursorMenuBarMetric.h"

#include "core/platform/RawValues.h"

namespace tallimo {

namespace {

constexpr RawValueTable<CursorMenuBarMetric, 3> kCursorMetrics = {{
    {CursorMenuBarMetric::automatic, "auto"},
    {CursorMenuBarMetric::api, "api"},
    {CursorMenuBarMetric::grokBot, "grokBot"},
}};

}  // namespace

std::string_view rawValue(CursorMenuBarMetric metric) { return rawValueIn(kCursorMetrics, metric); }

std::optional<CursorMenuBarMetric> cursorMenuBarMetricFromRaw(std::string_view raw) {
    return valueForRaw(kCursorMetrics, raw);
}

}  // namespace tallimo
