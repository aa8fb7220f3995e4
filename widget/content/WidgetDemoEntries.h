#pragma once
// Plausible usage of every service, with the service records the richer views draw (MiniMax's
// windows, Qoder's credits, DeepSeek's balance …): what the widget gallery and the demonstration
// widgets show. Every reset and refresh is placed relative to `now`, so the same `now` gives the
// same entry.
#include "widget/timeline/UsageEntry.h"

namespace tallimo {

/// The demonstration figures of one connection of `provider`.
UsageSnapshot widgetDemoSnapshot(UsageProvider provider, Date now);
/// One item of `provider` with a stored credential and its deep link.
ProviderUsageItem widgetDemoItem(UsageProvider provider, Date now);
/// An entry of one item for each of `providers`, in that order, dated `now`.
UsageEntry widgetDemoEntry(const std::vector<UsageProvider>& providers, Date now,
                           WidgetColorScheme colorScheme = WidgetColorScheme::system,
                           UsageDisplayPreference highlightMetric = UsageDisplayPreference::used);

}  // namespace tallimo
