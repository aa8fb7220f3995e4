#pragma once
// Turns a Grok usage answer, with the account's e-mail address and display name, into the
// connection's snapshot; the active rate-limit reset tokens become its reset credits.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/grok/GrokUsageResponse.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

struct GrokSnapshotBuilder {
    /// A pure function of its arguments. `email` and `displayName` may be empty (no row then);
    /// tokens are judged active at `lastUpdated`, or at `now` without it.
    static ConnectionUsageSnapshot build(const GrokUsageResponse& grok, const std::string& email,
                                         const std::string& displayName, std::optional<Date> lastUpdated,
                                         const std::string& locale, const std::string& timeZone, Date now);
};

}  // namespace tallimo
