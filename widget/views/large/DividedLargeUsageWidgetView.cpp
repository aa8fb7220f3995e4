/*
 * Stacks a header and one block per metric, with the block widget itself supplied by the caller's
 * function. Only the order, the spacing and the dividers are decided here, so subclasses differ in
 * their content, watermark and block maker.
 */
#include "widget/views/large/DividedLargeUsageWidgetView.h"

#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/WidgetDivider.h"
#include "widget/views/WidgetStyle.h"

namespace tallimo {

DividedLargeUsageWidgetView::DividedLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                         const WidgetRenderEnvironment& environment, Date now,
                                                         UsageProvider watermark, const BlockMaker& block,
                                                         QWidget* parent)
    : ProviderWidgetSurface(data, environment, Watermark{watermark, 0.08, std::nullopt}, parent) {
    const QColor divider =
        WidgetStyle::withOpacity(WidgetStyle::color(WidgetStyle::palette(data, environment).secondary), 0.3);
    auto* stack = contentLayout();
    stack->setSpacing(12);
    stack->addWidget(new ProviderWidgetHeader(data, environment, now, true, false));
    for (std::size_t i = 0; i < data.metrics.size(); ++i) {
        if (dividerAbove(data.metrics, i)) stack->addWidget(new WidgetDivider(divider));
        // The block maker is called only during construction and is not stored, so it may capture
        // the constructor arguments of a subclass by reference.
        stack->addWidget(block(data.metrics[i]), 1, Qt::AlignVCenter);
    }
}

// Compares with the first metric, not the preceding one: ids a, a, b give no, no, yes, and ids a,
// b, b give no, yes, yes. The range test comes first, so front() is never called on an empty list.
bool DividedLargeUsageWidgetView::dividerAbove(const std::vector<WidgetMetric>& metrics, std::size_t index) {
    return index < metrics.size() && metrics[index].id != metrics.front().id;
}

}  // namespace tallimo
