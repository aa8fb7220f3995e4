#pragma once
// The usage widget ("weeklyUsage") as the host sees it: its descriptor, its timeline provider over
// UsageTimelineProvider, its connection choices and its root view.
#include <memory>

#include <QWidget>

#include "widget/timeline/UsageTimelineProvider.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

class UsageWidget {
public:
    static constexpr const char* kKind = "weeklyUsage";

    /// The descriptor: "Usage Display", the four system families, no host margins, the
    /// "Connection" and "Color Scheme" parameters, entries as UsageWidgetEntry.
    static WidgetKindDescriptor descriptor(std::shared_ptr<UsageTimelineProvider> provider,
                                           std::shared_ptr<WidgetEntityQuery> connections);
    /// The root view of one entry: the missing-token view while no item has credentials, else the
    /// view of the family; margins 0 for a lone DeepSeek item with credentials, 12 in the small
    /// family, else the host's.
    static QWidget* makeView(const UsageEntry& entry, const WidgetRenderEnvironment& environment);
    /// Whether the entry, with its own colour-scheme choice, renders dark in `environment`.
    static bool rendersDark(const UsageEntry& entry, const WidgetRenderEnvironment& environment);
    static int contentMargin(const UsageEntry& entry, const WidgetRenderEnvironment& environment);
};

}  // namespace tallimo
