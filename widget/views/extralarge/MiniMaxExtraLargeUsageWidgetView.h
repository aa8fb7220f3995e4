#pragma once
// MiniMax's extra-large widget: its windows side by side as segmented-scale blocks at 64 points.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class MiniMaxExtraLargeUsageWidgetView : public ProviderWidgetSurface {
public:
    MiniMaxExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                     QWidget* parent = nullptr);

private:
    MiniMaxExtraLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                                     Date now, QWidget* parent);
};

}  // namespace tallimo
