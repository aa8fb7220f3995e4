/*
 * Serves two services with one view: miniMaxContent chooses the content builder by the first
 * item's service, and the constructor lays the resulting metrics out as equal columns. From there
 * on the code does not distinguish the two.
 */
#include "widget/views/medium/MiniMaxMediumUsageWidgetView.h"

#include "widget/views/MiniMaxWidgetMetric.h"

namespace tallimo {
namespace {

ProviderWidgetContent miniMaxContent(const UsageEntry& entry) {
    // The empty check must come before front(); an entry without items falls through to MiniMax's
    // builder.
    const bool museCode = !entry.items.empty() && entry.items.front().provider == UsageProvider::musecode;
    return museCode ? ProviderWidgetContent::buildMuseCode(entry) : ProviderWidgetContent::buildMiniMax(entry);
}

}  // namespace

MiniMaxMediumUsageWidgetView::MiniMaxMediumUsageWidgetView(const UsageEntry& entry,
                                                           const WidgetRenderEnvironment& environment, Date now,
                                                           QWidget* parent)
    : ProviderMediumUsageWidgetView(miniMaxContent(entry), environment, now, Frame{0.08, true, std::nullopt}, parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    for (const auto& metric : content().metrics)
        row->addWidget(new MiniMaxWidgetMetric(metric, content(), environment, 32, false), 1, Qt::AlignVCenter);
    contentLayout()->addLayout(row, 1);
}

}  // namespace tallimo
