/*
 * Builds one service's content, lets the base lay out surface and header, then adds the metric
 * rings below them.
 */
#include "widget/views/medium/OpenCodeGoMediumUsageWidgetView.h"

#include "widget/views/medium/MediumWidgetMetricRingLayout.h"

namespace tallimo {

OpenCodeGoMediumUsageWidgetView::OpenCodeGoMediumUsageWidgetView(const UsageEntry& entry,
                                                                 const WidgetRenderEnvironment& environment, Date now,
                                                                 QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildOpenCodeGo(entry), environment, now, {}, parent) {
    // Stretch 1 gives the rings the height the header leaves.
    contentLayout()->addWidget(new MediumWidgetMetricRingLayout(content(), environment), 1);
}

}  // namespace tallimo
