/*
 * Puts a `ClaudeMediumWidgetLayout` on the Claude medium background, giving it the palette for the
 * environment's colour scheme directly instead of having it looked up from provider content.
 */
#include "widget/views/medium/ClaudeMediumUsageWidgetView.h"

#include "widget/views/medium/ClaudeMediumWidgetLayout.h"

namespace tallimo {

ClaudeMediumUsageWidgetView::ClaudeMediumUsageWidgetView(const UsageEntry& entry,
                                                         const WidgetRenderEnvironment& environment, Date now,
                                                         QWidget* parent)
    : ClaudeMediumWidgetBackground(entry, environment, parent),
      layout_(new ClaudeMediumWidgetLayout(entry, UsageWidgetPalette::claudeMedium(environment.colorScheme),
                                           environment, now)) {
    // The layout widget has no parent until it is added here.
    contentLayout()->addWidget(layout_, 1);
}

}  // namespace tallimo
