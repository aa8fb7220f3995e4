#pragma once
// The facts of the current-period usage reply that choose how a Cursor usage fetch goes on (plan,
// summary or request-based numbers) and that feed the plan builder.
#include <optional>
#include <string>

#include "core/platform/Json.h"

namespace tallimo {

struct CursorPlanUsageFacts {
    bool isEnabled = true;                      // "enabled" as a boolean; true when absent
    bool hasPlanUsage = false;                  // "planUsage" is an object
    std::optional<double> limit;                // "planUsage"."limit", cents
    std::optional<double> totalPercentUsed;     // "planUsage"."totalPercentUsed"
    std::optional<std::string> spendLimitType;  // "spendLimitUsage"."limitType", lower-cased
    double pooledLimit = 0;                     // "spendLimitUsage"."pooledLimit", cents; 0 when absent

    CursorPlanUsageFacts() = default;
    /// The facts of a usage object (members of the wrong kind count as absent).
    explicit CursorPlanUsageFacts(const Json& usage);

    bool operator==(const CursorPlanUsageFacts&) const = default;
};

}  // namespace tallimo
