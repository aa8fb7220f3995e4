#pragma once
// A connection library with one account of each of the thirteen services and plausible figures for
// each, at a fixed moment: what the overview, the panel and the gallery show when every kind of
// card must appear at once. The five demo-mode services take the catalog's own demo snapshots; the
// others run sample answers through their ordinary snapshot builders.
#include <map>
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Uuid.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo::testing {

struct DemoLibrary {
    std::vector<AccountConnectionRecord> connections;
    std::map<Uuid, ConnectionUsageSnapshot> snapshots;

    /// One connection per service in the services' order, named after the service, with its sample
    /// snapshot at `now`. Some figures are chosen so the lanes show a run-out and an exhausted quota.
    static DemoLibrary make(Date now, const std::string& locale, const std::string& timeZone);
};

}  // namespace tallimo::testing
