#pragma once
// OpenCode Go's small widget on the small card: two rings (weekly, and the session in a lighter
// tint) when both windows are known, else a bar row per window, and the monthly window as a thin
// line at the foot.
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class OpenCodeGoSmallUsageWidgetView : public QWidget {
public:
    OpenCodeGoSmallUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                   QWidget* parent = nullptr);
};

}  // namespace tallimo
