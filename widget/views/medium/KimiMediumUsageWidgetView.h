#pragma once
// Kimi's medium widget: its windows as bars, under Kimi's mark as a one-colour watermark.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class KimiMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    KimiMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                              QWidget* parent = nullptr);
};

}  // namespace tallimo
