/*
 * Both lookups test demo mode first and read the model afresh on each call, so a list and its
 * snapshots come from the same source as long as the mode does not change between the calls.
 */
#include "core/app/status/ConnectionDisplaySnapshot.h"

namespace tallimo {

ConnectionUsageSnapshot ConnectionDisplaySnapshot::loadingPlaceholder() {
    ConnectionUsageSnapshot placeholder;
    placeholder.isLoading = true;
    return placeholder;
}

std::vector<AccountConnectionRecord> ConnectionDisplaySnapshot::connections(const AppModel& model) {
    if (model.isDemoMode()) return ConnectionCatalog::demoConnections();
    return model.catalog().connections();
}

ConnectionUsageSnapshot ConnectionDisplaySnapshot::snapshot(const AppModel& model,
                                                            const AccountConnectionRecord& connection) {
    if (model.isDemoMode()) return ConnectionCatalog::demoSnapshot(connection, model.demoDate());
    const auto& snapshots = model.catalog().snapshots();
    // Membership in the catalog is not checked: an id without an entry falls through to the
    // placeholder.
    if (const auto it = snapshots.find(connection.id); it != snapshots.end()) return it->second;
    return loadingPlaceholder();
}

}  // namespace tallimo
