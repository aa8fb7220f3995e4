#pragma once
// Turns a Claude usage answer, with the account's e-mail address and organization, into the
// connection's snapshot.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/claude/ClaudeUsageResponse.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/SnapshotFieldRules.h"

namespace tallimo {

struct ClaudeSnapshotBuilder {
    /// A pure function of its arguments. `email` and `organization` may be empty (no row then);
    /// `lastUpdated` is when the refresh started; `locale` and `timeZone` shape the texts and the
    /// currency; `now` is the current time for the reset texts.
    static ConnectionUsageSnapshot build(const ClaudeUsageResponse& claude, const std::string& email,
                                         const std::string& organization, std::optional<Date> lastUpdated,
                                         const std::string& locale, const std::string& timeZone, Date now,
                                         const SnapshotFieldRules& rules = {});
};

}  // namespace tallimo
