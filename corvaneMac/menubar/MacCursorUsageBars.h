#pragma once
// Cursor's quota block: Auto, API and Grok Bot, always all three, each with its toggle.
#include <QWidget>

#include <functional>
#include <optional>

#include "corvaneMac/catalog/CursorMenuBarMetric.h"
#include "corvaneMac/catalog/MacMenuBarMetricSelection.h"
#include "corvaneMac/components/ViewEnvironment.h"
#include "corvaneMac/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

class MacCursorUsageBars final : public QWidget {
    Q_OBJECT
public:
    MacCursorUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                       std::optional<MacMenuBarMetricSelection<CursorMenuBarMetric>> selectedMetrics,
                       std::function<void(CursorMenuBarMetric)> onSelect, QWidget* parent = nullptr);
};

}  // namespace tallimo
