#pragma once
// The medium widget of MiniMax and of Muse Code (which has no view of its own): a row of large
// segmented blocks under the header with the refresh symbol.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class MiniMaxMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    MiniMaxMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                 QWidget* parent = nullptr);
};

}  // namespace tallimo
