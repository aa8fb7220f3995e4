#pragma once
// The status-item metrics a Claude connection can show. Raw values are what the standard
// preferences store, so they never change.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Text.h"

namespace tallimo {

enum class ClaudeMenuBarMetric : std::uint8_t { weekly, session, fable };

inline constexpr std::array<ClaudeMenuBarMetric, 3> kAllClaudeMenuBarMetrics = {
    ClaudeMenuBarMetric::weekly, ClaudeMenuBarMetric::session, ClaudeMenuBarMetric::fable};

/// "weekly", "session", "fable".
std::string_view rawValue(ClaudeMenuBarMetric metric);
/// The metric whose raw value equals `raw` exactly (letter case included); nothing otherwise.
std::optional<ClaudeMenuBarMetric> claudeMenuBarMetricFromRaw(std::string_view raw);
/// Localised "Weekly" and "Session"; "Fable" is a name and stays as it is.
std::string title(ClaudeMenuBarMetric metric, const std::string& locale = currentLocale());

}  // namespace tallimo
