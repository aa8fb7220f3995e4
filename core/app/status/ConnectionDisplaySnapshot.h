#pragma once
// Which connections the views list and which snapshot they show for each: the fixed demo
// connections with their sample data while demo mode is on, otherwise the catalog's connections
// with their last snapshot, and a loading placeholder for one that was never refreshed (never an
// error state). The tray label, the panel and its rows all read through these.
#include <vector>

#include "core/app/catalog/AppModel.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

struct ConnectionDisplaySnapshot {
    /// A snapshot that is loading and holds no values.
    static ConnectionUsageSnapshot loadingPlaceholder();
    /// The demo connections in demo mode, else the catalog's connections, in their order.
    static std::vector<AccountConnectionRecord> connections(const AppModel& model);
    /// The snapshot the views show for `connection`.
    static ConnectionUsageSnapshot snapshot(const AppModel& model, const AccountConnectionRecord& connection);
};

}  // namespace tallimo
