/*
 * Reads the usage object through the client's tolerant readers, so a limit sent as the text "2000"
 * counts like the number. A missing or mistyped section leaves its members at their defaults.
 */
#include "core/services/providers/cursor/CursorPlanUsageFacts.h"

#include "core/platform/Text.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

CursorPlanUsageFacts::CursorPlanUsageFacts(const Json& usage) {
    using Client = CursorUsageClient;
    isEnabled = Client::boolValue(Client::member(&usage, "enabled")).value_or(true);
    if (const Json* plan = Client::objectMember(&usage, "planUsage")) {
        hasPlanUsage = true;
        limit = Client::numberValue(Client::member(plan, "limit"));
        totalPercentUsed = Client::numberValue(Client::member(plan, "totalPercentUsed"));
    }
    if (const Json* spend = Client::objectMember(&usage, "spendLimitUsage")) {
        if (const auto type = Client::stringValue(Client::member(spend, "limitType"))) {
            // Lower-cased so that planUsageResponse can compare it with "team" whatever the
            // reply's spelling.
            spendLimitType = lowercased(*type, "en_US_POSIX");
        }
        pooledLimit = Client::numberValue(Client::member(spend, "pooledLimit")).value_or(0);
    }
}

}  // namespace tallimo
