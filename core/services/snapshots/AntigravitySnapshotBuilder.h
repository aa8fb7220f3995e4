#pragma once
// Snapshot builder of Antigravity, whose record lists its windows: the first is the headline, the
// second feeds the session fields. Rows are labelled by model group ("Gemini" or "Claude", the same
// in every language) and window title.
#include <optional>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/providers/antigravity/AntigravityUsage.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

ConnectionUsageSnapshot snapshotForAntigravity(const AntigravityUsage& antigravity, std::optional<Date> lastUpdated,
                                               const std::string& locale, const std::string& timeZone,
                                               const Clock& clock = SystemClock::shared());

}  // namespace tallimo
