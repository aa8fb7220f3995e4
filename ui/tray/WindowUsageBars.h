#pragma once
// The quota block of the services whose quota comes in several windows (Codex, Antigravity, Kimi,
// GLM, MiniMax, OpenCode Go, Muse Code, Command Code): one metric line per window, each with the
// toggle that chooses it for the tray icon.
#include <QWidget>

#include <functional>
#include <optional>

#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/MenuBarMetricSelection.h"
#include "core/services/snapshots/WindowMenuBarMetric.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class WindowUsageBars final : public QWidget {
    Q_OBJECT
public:
    /// No selection: the row is not the tray icon's, so every toggle reads unselected and free.
    WindowUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot, UsageProvider provider,
                    std::optional<MenuBarMetricSelection<WindowMenuBarMetric>> selectedMetrics,
                    std::function<void(WindowMenuBarMetric)> onSelect, QWidget* parent = nullptr);
};

}  // namespace tallimo
