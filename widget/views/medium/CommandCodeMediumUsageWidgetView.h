#pragma once
// Command Code's medium widget: its windows as rings under the header.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class CommandCodeMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    CommandCodeMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                     QWidget* parent = nullptr);
};

}  // namespace tallimo
