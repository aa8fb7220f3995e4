#pragma once
// Turns a Kimi usage answer (weekly, monthly and short session windows, with request counts) into
// the connection's snapshot.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/SnapshotFieldRules.h"

namespace tallimo {

struct KimiSnapshotBuilder {
    /// A pure function of its arguments. Request counts are written in the user's current locale,
    /// dates in `locale` and `timeZone`; `now` is the current time for the reset texts.
    static ConnectionUsageSnapshot build(const KimiUsageResponse& kimi, std::optional<Date> lastUpdated,
                                         const std::string& locale, const std::string& timeZone, Date now,
                                         const SnapshotFieldRules& rules = {});
};

}  // namespace tallimo
