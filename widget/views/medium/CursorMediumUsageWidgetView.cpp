#include "widget/views/medium/CursorMediumUsageWidgetView.h"

#include "widget/views/medium/MediumWidgetMetricRingLayout.h"

namespace tallimo {

CursorMediumUsageWidgetView::CursorMediumUsageWidgetView(const UsageEntry& entry,
                                                         const WidgetRenderEnvironment& environment, Date now,
                                                         QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildCursor(entry), environment, now,
                                    // Cursor's mark is drawn in one colour and a little stronger than the others'.
                                    Frame{0.16, false, false}, parent) {
    contentLayout()->addWidget(new MediumWidgetMetricRingLayout(content(), environment), 1);
}

}  // namespace tallimo
