/*
 * Turns the entry into Command Code's content, passes it to the shared provider view with an empty
 * frame argument, and gives the remaining height to a ring layout that reads the content back
 * through content().
 */
#include "widget/views/medium/CommandCodeMediumUsageWidgetView.h"

#include "widget/views/medium/MediumWidgetMetricRingLayout.h"

namespace tallimo {

CommandCodeMediumUsageWidgetView::CommandCodeMediumUsageWidgetView(const UsageEntry& entry,
                                                                   const WidgetRenderEnvironment& environment, Date now,
                                                                   QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildCommandCode(entry), environment, now, {}, parent) {
    contentLayout()->addWidget(new MediumWidgetMetricRingLayout(content(), environment), 1);
}

}  // namespace tallimo
