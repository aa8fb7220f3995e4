#pragma once
// Snapshot builder of Muse Code: the weekly window is the headline, the session window is labelled
// by its own length. A pure function of the record, the fetch time, the locale and time zone of the
// texts, and the clock that reset texts are relative to.
#include <optional>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/providers/musecode/MuseCodeUsage.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

ConnectionUsageSnapshot snapshotForMuseCode(const MuseCodeUsage& museCode, std::optional<Date> lastUpdated,
                                            const std::string& locale, const std::string& timeZone,
                                            const Clock& clock = SystemClock::shared());

}  // namespace tallimo
