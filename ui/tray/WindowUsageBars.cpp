/*
 * Turns one snapshot into a column of metric rows. PanelQuotaBlocks decides which lines there are
 * and how each toggle stands; the constructor copies that into a row's data and hands the row to
 * the layout. Nothing is updated afterwards, so a new snapshot or selection needs a new widget.
 */
#include "ui/tray/WindowUsageBars.h"

#include <QVBoxLayout>

#include "core/app/presentation/PanelQuotaBlocks.h"
#include "ui/tray/PanelUsageMetricRow.h"

namespace tallimo {

WindowUsageBars::WindowUsageBars(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot,
                                 UsageProvider provider,
                                 std::optional<MenuBarMetricSelection<WindowMenuBarMetric>> selectedMetrics,
                                 std::function<void(WindowMenuBarMetric)> onSelect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("WindowUsageBars"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (const auto& line : PanelQuotaBlocks::windowLines(provider, snapshot, selectedMetrics, env.locale)) {
        const auto toggle = PanelQuotaBlocks::toggleState(selectedMetrics, line.metric);
        PanelUsageMetricRow::Data data;
        data.title = line.title;
        data.percent = line.percent;
        data.resetAt = line.resetAt;
        data.provider = provider;
        data.display = env.display();
        data.isSelected = toggle.isSelected;
        data.canToggle = toggle.canToggle;
        // Each row binds its own metric by value, as the line is gone after the loop. Without a
        // callback the field stays empty and the row gets no toggle.
        if (onSelect) data.onSelect = [onSelect, metric = line.metric] { onSelect(metric); };
        if (line.showsResetCredits) data.resetCreditSnapshot = snapshot;
        layout->addWidget(new PanelUsageMetricRow(env, std::move(data)));
    }
}

}  // namespace tallimo
