#pragma once
// Grok's medium widget: its weekly bar and, below it, the reset-credit badge (also at 0).
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class GrokMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    GrokMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                              QWidget* parent = nullptr);
};

}  // namespace tallimo
