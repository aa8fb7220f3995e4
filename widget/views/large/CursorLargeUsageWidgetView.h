#pragma once
// Cursor's large widget: one compact row per window (auto, API, bot) under the header, on the
// standard palette with Cursor's large mark behind them.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class CursorLargeUsageWidgetView : public ProviderWidgetSurface {
public:
    CursorLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment, Date now,
                               QWidget* parent = nullptr);
};

}  // namespace tallimo
