/*
 * Lays out MiniMax's metrics next to each other below a header that spans the width. The public
 * constructor turns the entry into widget content once and delegates to the private one, which
 * passes that content to the surface, the header and each metric block.
 */
#include "widget/views/extralarge/MiniMaxExtraLargeUsageWidgetView.h"

#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ProviderWidgetHeader.h"

namespace tallimo {

MiniMaxExtraLargeUsageWidgetView::MiniMaxExtraLargeUsageWidgetView(const UsageEntry& entry,
                                                                   const WidgetRenderEnvironment& environment, Date now,
                                                                   QWidget* parent)
    : MiniMaxExtraLargeUsageWidgetView(ProviderWidgetContent::buildMiniMax(entry), environment, now, parent) {}

// The content is a temporary of the delegating call: it lives until this constructor returns, so a
// reference to it must not be kept for later use.
MiniMaxExtraLargeUsageWidgetView::MiniMaxExtraLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                                   const WidgetRenderEnvironment& environment, Date now,
                                                                   QWidget* parent)
    : ProviderWidgetSurface(data, environment, Watermark{UsageProvider::minimax, 0.08, std::nullopt}, parent) {
    auto* stack = contentLayout();
    stack->setSpacing(16);
    stack->addWidget(new ProviderWidgetHeader(data, environment, now, true, false));
    auto* row = new QHBoxLayout;
    row->setSpacing(32);
    // Equal stretch gives each metric the same share of the width, while the vertical alignment
    // keeps a block at its preferred height in the middle of the row.
    for (const auto& metric : data.metrics)
        row->addWidget(new MiniMaxWidgetMetric(metric, data, environment, 64, false), 1, Qt::AlignVCenter);
    stack->addLayout(row, 1);
}

}  // namespace tallimo
