/*
 * Stacks one metric row per window under the header, with the figure size and meter height given
 * by the caller so that services can differ in density. The content must already be built, as its
 * item also selects the watermark.
 */
#include "widget/views/large/MetricListLargeUsageWidgetView.h"

#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/large/LargeWidgetMetricRow.h"

namespace tallimo {

MetricListLargeUsageWidgetView::MetricListLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                               const WidgetRenderEnvironment& environment, Date now,
                                                               double valueSize, int barHeight, QWidget* parent)
    : ProviderWidgetSurface(data, environment, Watermark{data.item().provider, 0.06, std::nullopt}, parent) {
    auto* stack = contentLayout();
    stack->setSpacing(10);
    stack->addWidget(new ProviderWidgetHeader(data, environment, now, false, false));
    // Starts from the row's defaults; what is not set here keeps them, so the reset line is shown
    // and the note is not.
    LargeWidgetMetricRow::Style style;
    style.titleSize = 14;
    style.valueSize = valueSize;
    style.barHeight = barHeight;
    style.spacing = 6;
    for (const auto& metric : data.metrics)
        stack->addWidget(new LargeWidgetMetricRow(metric, data, environment, style), 1, Qt::AlignVCenter);
}

}  // namespace tallimo
