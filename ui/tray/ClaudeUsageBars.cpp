/*
 * Turns a usage snapshot into a column of metric rows, one per line that
 * PanelQuotaBlocks::claudeLines returns. The whole work happens in the constructor and no
 * reference to the snapshot is kept, so new figures need a new widget.
 */
#include "ui/tray/ClaudeUsageBars.h"

#include <QVBoxLayout>

#include "core/app/presentation/PanelQuotaBlocks.h"
#include "ui/tray/PanelUsageMetricRow.h"
#include "ui/tray/ResetTimeLabel.h"

namespace tallimo {

ClaudeUsageBars::ClaudeUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                                 std::optional<MenuBarMetricSelection<ClaudeMenuBarMetric>> selectedMetrics,
                                 std::function<void(ClaudeMenuBarMetric)> onSelect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ClaudeUsageBars"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    for (const auto& line : PanelQuotaBlocks::claudeLines(snapshot, selectedMetrics, env.locale)) {
        const auto toggle = PanelQuotaBlocks::toggleState(selectedMetrics, line.metric);
        auto* part = new QVBoxLayout;
        part->setSpacing(4);
        PanelUsageMetricRow::Data data;
        data.title = line.title;
        data.percent = line.percent;
        data.provider = UsageProvider::claude;
        data.display = env.display();
        data.isSelected = toggle.isSelected;
        data.canToggle = toggle.canToggle;
        // An empty callback is not wrapped, as calling it would throw. The lambda copies callback
        // and metric because it outlives this loop.
        if (onSelect) data.onSelect = [onSelect, metric = line.metric] { onSelect(metric); };
        part->addWidget(new PanelUsageMetricRow(env, std::move(data)));
        // Sits in the line's own layout, 4 pixels below the row, while lines stand 16 apart.
        if (line.resetAt) part->addWidget(new ResetTimeLabel(env, *line.resetAt));
        layout->addLayout(part);
    }
}

}  // namespace tallimo
