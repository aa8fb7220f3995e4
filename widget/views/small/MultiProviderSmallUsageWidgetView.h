#pragma once
// The small widget of several connections: the latest updated line on top and one row per
// connection (mark, name, figure, meter and reset line), rows without a credential dimmed. When the
// rows would not fit the widget's height with their reset lines, they show without them.
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class MultiProviderSmallUsageWidgetView : public QWidget {
public:
    MultiProviderSmallUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                      QWidget* parent = nullptr);
    /// Spacing between rows: 8 under three rows, 6 at three, 4 above.
    static int rowSpacing(int rows);
    /// Whether the rows left out their reset lines to fit the widget's height.
    bool isCompact() const { return compact_; }

private:
    bool compact_ = false;
};

}  // namespace tallimo
