#include "widget/views/medium/KimiMediumUsageWidgetView.h"

#include "widget/views/medium/MediumWidgetMetricLayout.h"

namespace tallimo {

KimiMediumUsageWidgetView::KimiMediumUsageWidgetView(const UsageEntry& entry,
                                                     const WidgetRenderEnvironment& environment, Date now,
                                                     QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildKimi(entry), environment, now,
                                    // The watermark takes the text colour, unlike Kimi's mark in the header.
                                    Frame{0.06, false, false}, parent) {
    contentLayout()->addWidget(new MediumWidgetMetricLayout(content(), environment), 1);
}

}  // namespace tallimo
