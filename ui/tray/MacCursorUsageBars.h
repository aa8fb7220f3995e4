#pragma once
// Cursor's quota block: Auto, API and Grok Bot, always all three, each with its toggle.
#include <QWidget>

#include <functional>
#include <optional>

#include "core/app/catalog/CursorMenuBarMetric.h"
#include "core/app/catalog/MacMenuBarMetricSelection.h"
#include "ui/components/ViewEnvironment.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

class MacCursorUsageBars final : public QWidget {
    Q_OBJECT
public:
    MacCursorUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                       std::optional<MacMenuBarMetricSelection<CursorMenuBarMetric>> selectedMetrics,
                       std::function<void(CursorMenuBarMetric)> onSelect, QWidget* parent = nullptr);
};

}  // namespace tallimo
