#pragma once
// Cursor's medium widget: its three windows as rings, on Cursor's watermark.
#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class CursorMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    CursorMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                QWidget* parent = nullptr);
};

}  // namespace tallimo
