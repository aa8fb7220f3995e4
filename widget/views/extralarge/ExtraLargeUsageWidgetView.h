#pragma once
// The extra-large usage widget: a single MiniMax or Qoder connection gets its own view with the
// metrics side by side in larger type; everything else is drawn as its large widget.
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

enum class ExtraLargeWidgetViewKind { large, miniMax, qoder };

ExtraLargeWidgetViewKind extraLargeWidgetViewKind(const UsageEntry& entry);

/// `now` is the clock for the headers' updated texts.
QWidget* makeExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);

}  // namespace tallimo
