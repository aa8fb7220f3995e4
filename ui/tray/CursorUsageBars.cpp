/*
 * Builds a column of metric rows from the lines PanelQuotaBlocks::cursorLines makes of a snapshot.
 * The selection has no part in which lines appear; it only sets their toggles. Rows are filled
 * once, in the constructor, so a new snapshot needs a new widget.
 */
#include "ui/tray/CursorUsageBars.h"

#include <QVBoxLayout>

#include "core/app/presentation/PanelQuotaBlocks.h"
#include "ui/tray/PanelUsageMetricRow.h"

namespace tallimo {

CursorUsageBars::CursorUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                                 std::optional<MenuBarMetricSelection<CursorMenuBarMetric>> selectedMetrics,
                                 std::function<void(CursorMenuBarMetric)> onSelect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CursorUsageBars"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (const auto& line : PanelQuotaBlocks::cursorLines(snapshot)) {
        const auto toggle = PanelQuotaBlocks::toggleState(selectedMetrics, line.metric);
        PanelUsageMetricRow::Data data;
        data.title = line.title;
        data.percent = line.percent;
        data.resetAt = line.resetAt;
        data.provider = UsageProvider::cursor;
        data.display = env.display();
        data.isSelected = toggle.isSelected;
        data.canToggle = toggle.canToggle;
        // Wrapped only if there is a callback, since calling an empty std::function throws; the
        // metric is copied per row.
        if (onSelect) data.onSelect = [onSelect, metric = line.metric] { onSelect(metric); };
        layout->addWidget(new PanelUsageMetricRow(env, std::move(data)));
    }
}

}  // namespace tallimo
