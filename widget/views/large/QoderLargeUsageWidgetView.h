#pragma once
// Qoder's large widget: one row per credit quota (smaller figures from three quotas on), then the
// line with the credits' expiry.
#include "widget/views/large/DividedLargeUsageWidgetView.h"

namespace tallimo {

class QoderLargeUsageWidgetView : public DividedLargeUsageWidgetView {
public:
    QoderLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                              QWidget* parent = nullptr);

    /// The rows' figure size for a content of `metricCount` quotas.
    static double figureSize(std::size_t metricCount) { return metricCount < 3 ? 44 : 34; }

private:
    QoderLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment, Date now,
                              QWidget* parent);
};

}  // namespace tallimo
