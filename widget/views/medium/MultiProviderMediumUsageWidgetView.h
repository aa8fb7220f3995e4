#pragma once
// The medium widget for two or more connections: a grid of small cards, two per row, each naming
// its connection and showing its windows in its service's form (rings, bars, segmented metrics or
// DeepSeek's balance), and each opening the app on its connection. The grid is built with two ring
// sizes; the larger is shown when it fits the height.
#include <QWidget>

#include <vector>

#include "widget/content/ProviderWidgetContent.h"
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class MultiProviderMediumUsageWidgetView : public ProviderWidgetSurface {
public:
    /// How a card shows its connection's windows.
    enum class CardForm { setUp, noReading, bars, compactMetrics, balance, rings };

    MultiProviderMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                       QWidget* parent = nullptr);

    static CardForm cardForm(const ProviderUsageItem& item);
    /// The windows each ring group draws: Cursor's "bot" window apart from the others, every other
    /// service one group per window.
    static std::vector<std::vector<WidgetMetric>> metricGroups(const ProviderWidgetContent& content);
    static constexpr int kPreferredRingSide = 26;
    static constexpr int kFallbackRingSide = 22;

    /// The ring side of the grid shown at the current size.
    int shownRingSide() const;

private:
    class FittingGrids;
    FittingGrids* grids_;
};

}  // namespace tallimo
