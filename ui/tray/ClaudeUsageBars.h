#pragma once
// Claude's quota block: weekly (when it has a value or is chosen), session (always) and fable (when
// it has a value or is chosen), each with its toggle; the reset label stands under the whole line.
#include <QWidget>

#include <functional>
#include <optional>

#include "core/services/snapshots/ClaudeMenuBarMetric.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/MenuBarMetricSelection.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class ClaudeUsageBars final : public QWidget {
    Q_OBJECT
public:
    ClaudeUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                    std::optional<MenuBarMetricSelection<ClaudeMenuBarMetric>> selectedMetrics,
                    std::function<void(ClaudeMenuBarMetric)> onSelect, QWidget* parent = nullptr);
};

}  // namespace tallimo
