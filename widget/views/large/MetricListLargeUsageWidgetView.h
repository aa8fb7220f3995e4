#pragma once
// The large widget of Antigravity, Command Code and OpenCode Go: under the header one block per
// window (title and figure, meter, reset line), the blocks sharing the height, no dividers.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class MetricListLargeUsageWidgetView : public ProviderWidgetSurface {
public:
    MetricListLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                                   Date now, double valueSize, int barHeight, QWidget* parent = nullptr);
};

}  // namespace tallimo
