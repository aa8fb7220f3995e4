#pragma once
// Claude's medium widget: no header and no common surface, but its own palette, background and
// ring-and-details layout.
#include "widget/views/medium/ClaudeMediumWidgetBackground.h"

#include "widget/timeline/UsageEntry.h"

namespace tallimo {

class ClaudeMediumWidgetLayout;

class ClaudeMediumUsageWidgetView : public ClaudeMediumWidgetBackground {
public:
    ClaudeMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                QWidget* parent = nullptr);

    ClaudeMediumWidgetLayout* layoutView() const { return layout_; }

private:
    ClaudeMediumWidgetLayout* layout_;
};

}  // namespace tallimo
