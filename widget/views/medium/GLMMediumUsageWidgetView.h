#pragma once
// GLM's medium widget: its windows as bars under the header.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class GLMMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    GLMMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                             QWidget* parent = nullptr);
};

}  // namespace tallimo
