#pragma once
// The status-item metrics shared by every service whose quota comes in several windows (Claude and
// Cursor have their own): which window a metric means for a service and a snapshot, its used
// percent, reset date and title, and which metrics a connection can offer now. Pure functions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

enum class WindowMenuBarMetric : std::uint8_t {
    weekly,
    session,
    monthly,
    mcp,
    geminiSession,
    geminiWeekly,
    otherSession,
    otherWeekly,
};

inline constexpr std::array<WindowMenuBarMetric, 8> kAllWindowMenuBarMetrics = {
    WindowMenuBarMetric::weekly,       WindowMenuBarMetric::session,       WindowMenuBarMetric::monthly,
    WindowMenuBarMetric::mcp,          WindowMenuBarMetric::geminiSession, WindowMenuBarMetric::geminiWeekly,
    WindowMenuBarMetric::otherSession, WindowMenuBarMetric::otherWeekly,
};

/// The stored form of a choice: "weekly", "session", "monthly", "mcp", "gemini-5h",
/// "gemini-weekly", "3p-5h", "3p-weekly".
std::string_view rawValue(WindowMenuBarMetric metric);
/// The metric whose raw value equals `raw` exactly (letter case included); nothing otherwise.
std::optional<WindowMenuBarMetric> windowMenuBarMetricFromRaw(std::string_view raw);

/// The snapshot's Command Code window of the metric's kind (weekly, session, monthly only).
std::optional<CommandCodeUsage::Window> commandCodeWindow(WindowMenuBarMetric metric,
                                                          const ConnectionUsageSnapshot& snapshot);
/// The snapshot's OpenCode Go window of the metric's kind (weekly, session, monthly only).
std::optional<OpenCodeGoUsage::Window> openCodeGoWindow(WindowMenuBarMetric metric,
                                                        const ConnectionUsageSnapshot& snapshot);
/// The snapshot's Antigravity window of the metric's kind (the four Antigravity metrics only).
std::optional<AntigravityUsage::Window> antigravityWindow(WindowMenuBarMetric metric,
                                                          const ConnectionUsageSnapshot& snapshot);

/// The percent used that the metric shows for a connection of `provider`, unrounded and unclamped.
std::optional<double> usedPercent(WindowMenuBarMetric metric, const ConnectionUsageSnapshot& snapshot,
                                  UsageProvider provider);
/// The metric's reset date; always absent when its used percent is.
std::optional<Date> resetAt(WindowMenuBarMetric metric, const ConnectionUsageSnapshot& snapshot,
                            UsageProvider provider);
/// The metric's display title for the service and snapshot, in `locale`.
std::string title(WindowMenuBarMetric metric, UsageProvider provider, const ConnectionUsageSnapshot& snapshot,
                  const std::string& locale = currentLocale());
/// The service's candidate metrics, in the panel's order, that have a used percent now.
std::vector<WindowMenuBarMetric> offeredMetrics(UsageProvider provider, const ConnectionUsageSnapshot& snapshot);

}  // namespace tallimo
