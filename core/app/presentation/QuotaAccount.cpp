/*
 * Joins stored connections with their usage snapshots and derives the provider and quota windows
 * from the pair. The list form looks each snapshot up by connection id and passes it through the
 * single-account form, so both fill the fields by the same path.
 */
#include "core/app/presentation/QuotaAccount.h"

#include <utility>

namespace tallimo {

ConnectionUsageSnapshot QuotaAccount::placeholderSnapshot() {
    ConnectionUsageSnapshot snapshot;
    snapshot.isLoading = true;
    return snapshot;
}

QuotaAccount QuotaAccount::make(AccountConnectionRecord connection, std::optional<ConnectionUsageSnapshot> snapshot,
                                const std::string& locale, const std::string& timeZone) {
    QuotaAccount account;
    account.connection = std::move(connection);
    account.snapshot = snapshot ? std::move(*snapshot) : placeholderSnapshot();
    // The parameters have been moved from by now, so this and the next line read the account's own
    // members. The provider must be set before the windows, which are computed from it.
    account.provider = usageProviderFromRaw(account.connection.providerRaw);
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
