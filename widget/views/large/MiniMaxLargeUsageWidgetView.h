#pragma once
// The large widget of MiniMax and of Muse Code: each window as a segmented-scale block at 44
// points, with the service's own mark as watermark.
#include "widget/views/large/DividedLargeUsageWidgetView.h"

namespace tallimo {

class MiniMaxLargeUsageWidgetView : public DividedLargeUsageWidgetView {
public:
    /// Builds the Muse Code content for a Muse Code item, the MiniMax content otherwise.
    MiniMaxLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                QWidget* parent = nullptr);

private:
    MiniMaxLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment, Date now,
                                QWidget* parent);
};

}  // namespace tallimo
