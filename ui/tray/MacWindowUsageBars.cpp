/*
 * Turns a snapshot into a column of metric rows, one for each line that PanelQuotaBlocks returns,
 * in its order. The rows are made once in the constructor, so showing another snapshot or
 * selection takes a new widget.
 */
#include "ui/tray/MacWindowUsageBars.h"

#include <QVBoxLayout>

#include "ui/tray/MacUsageMetricRow.h"
#include "core/app/presentation/PanelQuotaBlocks.h"

namespace tallimo {

MacWindowUsageBars::MacWindowUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                                       UsageProvider provider,
                                       std::optional<MacMenuBarMetricSelection<WindowMenuBarMetric>> selectedMetrics,
                                       std::function<void(WindowMenuBarMetric)> onSelect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("MacWindowUsageBars"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (const auto& line : PanelQuotaBlocks::windowLines(provider, snapshot, selectedMetrics, env.locale)) {
        const auto toggle = PanelQuotaBlocks::toggleState(selectedMetrics, line.metric);
        MacUsageMetricRow::Data data;
        data.title = line.title;
        data.percent = line.percent;
        data.resetAt = line.resetAt;
        data.provider = provider;
        data.display = env.display();
        data.isSelected = toggle.isSelected;
        data.canToggle = toggle.canToggle;
        // The row outlives this loop, so it gets its own copies of the handler and of its metric;
        // without a handler its callback stays empty.
        if (onSelect) data.onSelect = [onSelect, metric = line.metric] { onSelect(metric); };
        // Lines without reset credits leave this field as Data sets it by default.
        if (line.showsResetCredits) data.resetCreditSnapshot = snapshot;
        layout->addWidget(new MacUsageMetricRow(env, std::move(data)));
    }
}

}  // namespace tallimo
