/*
 * Builds the account values by pairing connection records with usage snapshots. list finds the
 * snapshot by the connection's id and make fills in the rest, with a loading placeholder where
 * there is none, so a connection without usage data still appears.
 */
#include "core/app/presentation/MacQuotaAccount.h"

namespace tallimo {

ConnectionUsageSnapshot MacQuotaAccount::placeholderSnapshot() {
    ConnectionUsageSnapshot snapshot;
    snapshot.isLoading = true;
    return snapshot;
}

MacQuotaAccount MacQuotaAccount::make(const AccountConnectionRecord& connection,
                                      const std::optional<ConnectionUsageSnapshot>& snapshot, const std::string& locale,
                                      const std::string& timeZone) {
    MacQuotaAccount account;
    account.connection = connection;
    account.snapshot = snapshot ? *snapshot : placeholderSnapshot();
    account.provider = usageProviderFromRaw(connection.providerRaw);
    // Reads the provider and snapshot from the account, so both must be assigned before this line;
    // the placeholder goes through the same path.
    account.windows = MacQuotaWindow::windows(account.provider, account.snapshot, locale, timeZone);
    return account;
}

// Returns one account for each connection, in the order given. Snapshots whose id matches no
// connection are ignored.
std::vector<MacQuotaAccount> MacQuotaAccount::list(const std::vector<AccountConnectionRecord>& connections,
                                                   const std::map<Uuid, ConnectionUsageSnapshot>& snapshots,
                                                   const std::string& locale, const std::string& timeZone) {
    std::vector<MacQuotaAccount> accounts;
    accounts.reserve(connections.size());
    for (const auto& connection : connections) {
        const auto found = snapshots.find(connection.id);
        accounts.push_back(make(connection,
                                found == snapshots.end() ? std::nullopt : std::optional(found->second), locale,
                                timeZone));
    }
    return accounts;
}

}  // namespace tallimo
