#pragma once
// The usage widget's root: the view factories of the widget bundle call these. The root applies
// the entry's configured appearance, the user's locale and time zone, the content margin of the
// family, and picks the family's view (or the set-up view when no connection has a credential).
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

/// Builds the view of `entry` for the family in `environment`; `now` is the clock at drawing time.
QWidget* makeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);
/// The same, reading the system clock.
QWidget* makeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment);

/// The margin the family's view keeps inside its background: none for a lone DeepSeek wallet,
/// 12 in the small family, the host's margin in the others.
int usageWidgetContentMargin(const UsageEntry& entry, const WidgetRenderEnvironment& environment);

}  // namespace tallimo
