#pragma once
// The outcome of loading one connection (or the single-account Codex fallback) for one timeline
// request: the item to show, how soon to ask again, and where the numbers came from.
#include <optional>
#include <string>

#include "widget/timeline/UsageEntry.h"
#include "widget/timeline/WidgetSyncLog.h"

namespace tallimo {

struct ProviderTimelineLoad {
    ProviderUsageItem item;
    /// Seconds until this load wants a new timeline.
    double refreshDelay = 300;
    WidgetSyncLogStatus status = WidgetSyncLogStatus::success;
    WidgetSyncLogPath path = WidgetSyncLogPath::cache;
    std::optional<std::string> errorDetails;
};

}  // namespace tallimo
