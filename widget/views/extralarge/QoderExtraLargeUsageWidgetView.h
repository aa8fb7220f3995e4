#pragma once
// Qoder's extra-large widget: the share of all credits as a large column beside the rows of the
// single quotas, then the credits' expiry.
#include <optional>

#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class QoderExtraLargeUsageWidgetView : public ProviderWidgetSurface {
public:
    QoderExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                   QWidget* parent = nullptr);

    /// The "Credits" metric of the whole usage; nothing without a usage or its share.
    static std::optional<WidgetMetric> overallMetric(const UsageEntry& entry);
    /// The quota rows are left out only for a usage that lists no quotas.
    static bool showsQuotaRows(const UsageEntry& entry);

private:
    QoderExtraLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                                   Date now, QWidget* parent);
};

}  // namespace tallimo
