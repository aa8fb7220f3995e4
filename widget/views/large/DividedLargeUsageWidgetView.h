#pragma once
// The large widgets whose windows are stacked blocks with dividers (MiniMax, Muse Code, Qoder):
// the header with its refresh symbol, then one block per metric sharing the height, a divider
// above every block but those repeating the first metric's id.
#include <functional>

#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class DividedLargeUsageWidgetView : public ProviderWidgetSurface {
public:
    using BlockMaker = std::function<QWidget*(const WidgetMetric&)>;

    DividedLargeUsageWidgetView(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment, Date now,
                                UsageProvider watermark, const BlockMaker& block, QWidget* parent = nullptr);

    /// Whether a divider goes above the metric at `index`.
    static bool dividerAbove(const std::vector<WidgetMetric>& metrics, std::size_t index);
};

}  // namespace tallimo
