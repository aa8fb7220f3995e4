#pragma once
// Snapshot builders of the services that report a list of windows: OpenCode Go and Command Code.
// The first window of the list is the headline and the second feeds the session fields, whatever
// their kinds; every window gives its rows in list order. Pure functions of the record, the fetch
// time, the locale and time zone of the texts, and the clock that reset texts are relative to.
#include <optional>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/providers/commandcode/CommandCodeUsage.h"
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

ConnectionUsageSnapshot snapshotForOpenCodeGo(const OpenCodeGoUsage& openCodeGo, std::optional<Date> lastUpdated,
                                              const std::string& locale, const std::string& timeZone,
                                              const Clock& clock = SystemClock::shared());

/// The monthly-credit amounts are US dollars written in the user's current locale.
ConnectionUsageSnapshot snapshotForCommandCode(const CommandCodeUsage& commandCode, std::optional<Date> lastUpdated,
                                               const std::string& locale, const std::string& timeZone,
                                               const Clock& clock = SystemClock::shared());

}  // namespace tallimo
