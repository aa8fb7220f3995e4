#pragma once
// What the Grok usage service returns for one account: the used share of the current credit
// period, its reset time, the rate-limit reset tokens the account holds, and the plan label.
// A plain value; never stored or encoded.
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/services/providers/grok/GrokBillingParser.h"

namespace tallimo {

struct GrokUsageResponse {
    double usedPercent = 0;  // 0 to 100
    std::optional<Date> resetsAt;
    std::vector<GrokBillingParser::ResetToken> resetTokens;  // empty when not asked for or unavailable
    std::optional<std::string> planName;                     // the usage service always fills it

    /// "Weekly" when the reset is 4 to 12 days away, "Monthly" for 20 to 45 days (rounded, halves
    /// away from zero), otherwise, and within an hour of the reset or past it, "Credits"; localised.
    std::string periodLabel(Date now) const;
    /// periodLabel at the clock's current time.
    std::string periodLabel(const Clock& clock = SystemClock::shared()) const { return periodLabel(clock.now()); }

    /// The tokens usable at `date`: started at or before it and not yet expired, in their order.
    std::vector<GrokBillingParser::ResetToken> activeResetTokens(Date date) const;

    bool operator==(const GrokUsageResponse&) const = default;
};

}  // namespace tallimo
