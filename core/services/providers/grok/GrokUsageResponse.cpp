/*
 * Judges a usage answer against a given time, inferring the credit period's name from the distance
 * to the reset and picking the reset tokens valid then.
 */
#include "core/services/providers/grok/GrokUsageResponse.h"

#include <cmath>

#include "core/platform/Localization.h"

namespace tallimo {

std::string GrokUsageResponse::periodLabel(Date now) const {
    if (!resetsAt) return localized("Credits");
    const double secondsLeft = resetsAt->secondsSince(now);
    // The negated test also catches a NaN distance.
    if (!(secondsLeft > 3600)) return localized("Credits");
    // 3.5 days round to 4, "Weekly"; 12.6 round to 13, "Credits".
    const double days = std::round(secondsLeft / 86400);
    if (days >= 4 && days <= 12) return localized("Weekly");
    if (days >= 20 && days <= 45) return localized("Monthly");
    return localized("Credits");
}

std::vector<GrokBillingParser::ResetToken> GrokUsageResponse::activeResetTokens(Date date) const {
    std::vector<GrokBillingParser::ResetToken> active;
    for (const auto& token : resetTokens) {
        // A missing bound is open; a token expiring exactly at `date` is out.
        if ((!token.startsAt || *token.startsAt <= date) && (!token.expiresAt || *token.expiresAt > date)) {
            active.push_back(token);
        }
    }
    return active;
}

}  // namespace tallimo
