#pragma once
// Two or more connections in one large widget: a linked block per connection (header, then its
// windows side by side, or the DeepSeek balance, or "Set up"), separated by thin dividers and
// sharing the height, on the standard palette.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class MultiProviderLargeUsageWidgetView : public ProviderWidgetSurface {
public:
    MultiProviderLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                      QWidget* parent = nullptr);

    /// Notes under the columns and the DeepSeek breakdown fit only while there are few blocks.
    static bool showsNotes(const UsageEntry& entry) { return entry.items.size() <= 2; }
    static bool showsBalanceBreakdown(const UsageEntry& entry) { return entry.items.size() < 3; }
};

}  // namespace tallimo
