#pragma once
// What one Cursor usage fetch found: the plan's usage in the unit the plan counts in (percent,
// requests or dollars), on-demand spending, remaining credit and the end of the billing period.
// Dollar fields are the service's cents divided by 100. Not stored: the catalog turns it into the
// connection's snapshot.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/cursor/CursorBotQuota.h"

namespace tallimo {

struct CursorUsageResponse {
    std::optional<std::string> planName;     // for display
    std::optional<double> usedPercent;       // main usage of the period, percent, not clamped
    std::optional<double> autoPercent;       // "autoPercentUsed"
    std::optional<double> apiPercent;        // "apiPercentUsed"
    std::optional<CursorBotQuota> botQuota;  // filled by the caller, never by the fetch
    std::optional<double> requestsUsed;      // request-based plans
    std::optional<double> requestsLimit;
    std::optional<double> onDemandUsedDollars;
    std::optional<double> onDemandLimitDollars;
    std::optional<double> creditsRemainingDollars;
    std::optional<double> totalUsedDollars;  // team or pooled plans
    std::optional<double> totalLimitDollars;
    bool usesDollarTotal = false;  // the main usage is a dollar total
    std::optional<Date> resetsAt;  // end of the current billing period

    bool operator==(const CursorUsageResponse&) const = default;
};

}  // namespace tallimo
