#pragma once
// OpenCode Go's medium widget: its windows as rings under the header.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class OpenCodeGoMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    OpenCodeGoMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                    QWidget* parent = nullptr);
};

}  // namespace tallimo
