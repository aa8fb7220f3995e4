#pragma once
// Turns a Cursor usage answer (with its bot quota already filled in) into the connection's snapshot.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/cursor/CursorUsageResponse.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

struct CursorSnapshotBuilder {
    /// A pure function of its arguments. Money is in the currency of `locale` (US dollars when it has
    /// none), its number written in the user's current locale; `now` is the current time for the
    /// reset texts.
    static ConnectionUsageSnapshot build(const CursorUsageResponse& cursor, std::optional<Date> lastUpdated,
                                         const std::string& locale, const std::string& timeZone, Date now);
};

}  // namespace tallimo
