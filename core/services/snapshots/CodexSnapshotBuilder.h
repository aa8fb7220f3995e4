#pragma once
// Turns a Codex usage answer (and, when fetched, its reset credits) into the connection's snapshot.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/codex/ResetCreditsResponse.h"
#include "core/services/providers/codex/UsageResponse.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/SnapshotFieldRules.h"

namespace tallimo {

struct CodexSnapshotBuilder {
    /// A pure function of its arguments. `resetCredits` is absent when they were not fetched or their
    /// request failed; `lastUpdated` is when the refresh started; `locale` and `timeZone` shape the
    /// texts; `now` is the current time (reset texts, which reset credits are still usable, which
    /// resets are still ahead); `rules` say where the widget host reads the answer differently.
    static ConnectionUsageSnapshot build(const UsageResponse& codex,
                                         const std::optional<ResetCreditsResponse>& resetCredits,
                                         std::optional<Date> lastUpdated, const std::string& locale,
                                         const std::string& timeZone, Date now, const SnapshotFieldRules& rules = {});
};

}  // namespace tallimo
