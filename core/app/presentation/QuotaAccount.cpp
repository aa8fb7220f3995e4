#include "core/app/presentation/QuotaAccount.h"

namespace tallimo {

ConnectionUsageSnapshot QuotaAccount::placeholderSnapshot() {
    ConnectionUsageSnapshot snapshot;
    snapshot.isLoading = true;
    return snapshot;
}

QuotaAccount QuotaAccount::make(const AccountConnectionRecord& connection,
                                const std::optional<ConnectionUsageSnapshot>& snapshot, const std::string& locale,
                                const std::string& timeZone) {
    QuotaAccount account;
    account.connection = connection;
    account.snapshot = snapshot ? *snapshot : placeholderSnapshot();
    account.provider = usageProviderFromRaw(connection.providerRaw);
    account.windows = QuotaWindow::windows(account.provider, account.snapshot, locale, timeZone);
    return account;
}

std::vector<QuotaAccount> QuotaAccount::list(const std::vector<AccountConnectionRecord>& connections,
                                             const std::map<Uuid, ConnectionUsageSnapshot>& snapshots,
                                             const std::string& locale, const std::string& timeZone) {
    std::vector<QuotaAccount> accounts;
    accounts.reserve(connections.size());
    for (const auto& connection : connections) {
        const auto found = snapshots.find(connection.id);
        accounts.push_back(
            make(connection, found == snapshots.end() ? std::nullopt : std::optional(found->second), locale, timeZone));
    }
    return accounts;
}

}  // namespace tallimo
