/*
 * Turns the entry into GLM's content for the shared provider view, then adds the bar layout with
 * stretch 1 so it takes the height left over.
 */
#include "widget/views/medium/GLMMediumUsageWidgetView.h"

#include "widget/views/medium/MediumWidgetMetricLayout.h"

namespace tallimo {

GLMMediumUsageWidgetView::GLMMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment,
                                                   Date now, QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildGLM(entry), environment, now, {}, parent) {
    contentLayout()->addWidget(new MediumWidgetMetricLayout(content(), environment), 1);
}

}  // namespace tallimo
