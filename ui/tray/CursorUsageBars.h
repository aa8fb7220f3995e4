#pragma once
// Cursor's quota block: Auto, API and Grok Bot, always all three, each with its toggle.
#include <QWidget>

#include <functional>
#include <optional>

#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/CursorMenuBarMetric.h"
#include "core/services/snapshots/MenuBarMetricSelection.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class CursorUsageBars final : public QWidget {
    Q_OBJECT
public:
    CursorUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                    std::optional<MenuBarMetricSelection<CursorMenuBarMetric>> selectedMetrics,
                    std::function<void(CursorMenuBarMetric)> onSelect, QWidget* parent = nullptr);
};

}  // namespace tallimo
