#pragma once
// Which quota block each account row of the panel shows, and what goes into it: the per-service
// table (block, whether the status item's metrics can be chosen, track opacity of the meters),
// the metric lines of the window-based, Claude and Cursor blocks, and the state of each metric's
// toggle. Pure rules; the views only lay them out.
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ClaudeMenuBarMetric.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/CursorMenuBarMetric.h"
#include "core/services/snapshots/MenuBarMetricSelection.h"
#include "core/services/snapshots/WindowMenuBarMetric.h"

namespace tallimo {

enum class PanelQuotaBlock {
    /// One metric line per window the service reports (Codex, Antigravity, Kimi, GLM, MiniMax,
    /// OpenCode Go, Muse Code, Command Code).
    windowBars,
    claudeBars,
    cursorBars,
    qoderBars,
    deepSeekBalance,
    /// Grok, or a service the app does not know, with a used percent: one plain meter.
    plainMeter,
    /// Grok or an unknown service without a used percent.
    none,
};

/// How the three kinds of rows lay out.
enum class AccountRowClass {
    /// Grok, Qoder, DeepSeek and unknown services: a headline value and the eye button.
    singleValue,
    /// Services of the window-based block.
    windowMetric,
    /// Claude and Cursor, whose blocks are their own.
    ownBars,
};

struct PanelServiceStyle {
    PanelQuotaBlock block = PanelQuotaBlock::none;
    bool hasSelectableMenuBarMetrics = false;
    /// Opacity of the empty segments of the service's meters (their tint is the service style's).
    double trackOpacity = 0.2;
};

/// The state of one metric's toggle.
struct MetricToggleState {
    bool isSelected = false;
    bool canToggle = true;
    bool operator==(const MetricToggleState&) const = default;
};

/// One metric line of a quota block.
template <class Metric>
struct PanelMetricLine {
    Metric metric;
    std::string title;
    std::optional<double> percent;
    std::optional<Date> resetAt;
    /// The line lists the snapshot's reset credits under its meter.
    bool showsResetCredits = false;
    bool operator==(const PanelMetricLine&) const = default;
};

struct PanelQuotaBlocks {
    /// The row of the service table.
    static const PanelServiceStyle& style(UsageProvider provider);
    /// Unknown services: no choice.
    static PanelServiceStyle style(std::optional<UsageProvider> provider);
    static AccountRowClass rowClass(std::optional<UsageProvider> provider);
    static PanelQuotaBlock block(std::optional<UsageProvider> provider, const ConnectionUsageSnapshot& snapshot);

    /// Not on the status item's connection (no selection) every metric reads unselected and
    /// toggleable; otherwise the selection decides.
    template <class Metric>
    static MetricToggleState toggleState(const std::optional<MenuBarMetricSelection<Metric>>& selection,
                                         Metric metric) {
        if (!selection) return {};
        return {selection->contains(metric), selection->canToggle(metric)};
    }

    /// The metric a window-based block lists when it would otherwise list nothing.
    static WindowMenuBarMetric defaultWindowMetric(UsageProvider provider);
    /// The offered metrics, then chosen ones the snapshot has no value for, else the default one.
    static std::vector<WindowMenuBarMetric> windowDisplayedMetrics(
        UsageProvider provider, const ConnectionUsageSnapshot& snapshot,
        const std::optional<MenuBarMetricSelection<WindowMenuBarMetric>>& selection);
    /// The window-based block's lines; the last one carries the reset credits when there are any.
    static std::vector<PanelMetricLine<WindowMenuBarMetric>> windowLines(
        UsageProvider provider, const ConnectionUsageSnapshot& snapshot,
        const std::optional<MenuBarMetricSelection<WindowMenuBarMetric>>& selection,
        const std::string& locale = currentLocale());
    /// Auto, API and Grok Bot, always all three.
    static std::vector<PanelMetricLine<CursorMenuBarMetric>> cursorLines(const ConnectionUsageSnapshot& snapshot);
    /// Weekly (when it has a value or is chosen), Session (always), Fable (when it has a value or is
    /// chosen). `resetAt` is the reset label under the line: weekly only with a weekly value.
    static std::vector<PanelMetricLine<ClaudeMenuBarMetric>> claudeLines(
        const ConnectionUsageSnapshot& snapshot,
        const std::optional<MenuBarMetricSelection<ClaudeMenuBarMetric>>& selection,
        const std::string& locale = currentLocale());
};

}  // namespace tallimo
