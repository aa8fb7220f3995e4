#pragma once
// The status-item metrics a Cursor connection can show. Raw values are what the standard
// preferences store, so they never change.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallimo {

/// `automatic` is the metric stored as "auto" (a keyword in C++).
enum class CursorMenuBarMetric : std::uint8_t { automatic, api, grokBot };

inline constexpr std::array<CursorMenuBarMetric, 3> kAllCursorMenuBarMetrics = {
    CursorMenuBarMetric::automatic, CursorMenuBarMetric::api, CursorMenuBarMetric::grokBot};

/// "auto", "api", "grokBot".
std::string_view rawValue(CursorMenuBarMetric metric);
/// The metric whose raw value equals `raw` exactly (letter case included); nothing otherwise.
std::optional<CursorMenuBarMetric> cursorMenuBarMetricFromRaw(std::string_view raw);

}  // namespace tallimo
