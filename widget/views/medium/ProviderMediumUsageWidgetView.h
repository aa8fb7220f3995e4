#pragma once
// The shape that every single-connection medium view but Claude's shares: the widget surface with
// its watermark, the service header, then the view's own metric area below, 8 points apart.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class ProviderMediumUsageWidgetView : public ProviderWidgetSurface {
public:
    struct Frame {
        double watermarkOpacity = 0.06;
        bool showsRefreshIcon = false;
        /// Absent: the surface's rule for the service.
        std::optional<bool> watermarkOriginalColors;
    };

    ProviderMediumUsageWidgetView(ProviderWidgetContent data, const WidgetRenderEnvironment& environment, Date now,
                                  Frame frame, QWidget* parent = nullptr);

    const ProviderWidgetContent& content() const { return content_; }

private:
    ProviderWidgetContent content_;
};

}  // namespace tallimo
