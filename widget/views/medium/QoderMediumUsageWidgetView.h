#pragma once
// Qoder's medium widget: a row of credit columns, then the plan or expiry footer.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class QoderMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    QoderMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                               QWidget* parent = nullptr);
};

}  // namespace tallimo
