/*
 * Stacks the header and one default-sized metric row per window on a surface with Cursor's
 * watermark. The content arrives ready-made from the caller.
 */
#include "widget/views/large/CursorLargeUsageWidgetView.h"

#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/large/LargeWidgetMetricRow.h"

namespace tallimo {

CursorLargeUsageWidgetView::CursorLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                       const WidgetRenderEnvironment& environment, Date now,
                                                       QWidget* parent)
    : ProviderWidgetSurface(data, environment, cursorWatermark(180, environment), parent) {
    auto* stack = contentLayout();
    stack->setSpacing(12);
    stack->addWidget(new ProviderWidgetHeader(data, environment, now, false, false));
    // The rows share the height left by the header equally, each centred in its share, so fewer
    // metrics stand further apart.
    for (const auto& metric : data.metrics)
        stack->addWidget(new LargeWidgetMetricRow(metric, data, environment), 1, Qt::AlignVCenter);
}

}  // namespace tallimo
