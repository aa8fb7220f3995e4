#pragma once
// Claude's quota block: weekly (when it has a value or is chosen), session (always) and fable (when
// it has a value or is chosen), each with its toggle; the reset label stands under the whole line.
#include <QWidget>

#include <functional>
#include <optional>

#include "core/app/catalog/ClaudeMenuBarMetric.h"
#include "core/app/catalog/MacMenuBarMetricSelection.h"
#include "ui/components/ViewEnvironment.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

class MacClaudeUsageBars final : public QWidget {
    Q_OBJECT
public:
    MacClaudeUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                       std::optional<MacMenuBarMetricSelection<ClaudeMenuBarMetric>> selectedMetrics,
                       std::function<void(ClaudeMenuBarMetric)> onSelect, QWidget* parent = nullptr);
};

}  // namespace tallimo
