/*
 * Turns ready content into the shared frame, leaving the layout open for a derived constructor to
 * append its metric area.
 */
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

#include "widget/views/ProviderWidgetHeader.h"

namespace tallimo {

ProviderMediumUsageWidgetView::ProviderMediumUsageWidgetView(ProviderWidgetContent data,
                                                             const WidgetRenderEnvironment& environment, Date now,
                                                             Frame frame, QWidget* parent)
    : ProviderWidgetSurface(data, environment,
                            Watermark{data.item().provider, frame.watermarkOpacity, frame.watermarkOriginalColors},
                            parent),
      content_(std::move(data)) {
    contentLayout()->setSpacing(8);
    // Reads content_, not data, which was moved from after the base had used it for the watermark.
    contentLayout()->addWidget(new ProviderWidgetHeader(content_, environment, now, frame.showsRefreshIcon, false));
}

}  // namespace tallimo
