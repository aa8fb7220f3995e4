#pragma once
// The table of services, one entry per case of UsageProvider: how a refresh fetches the service
// (its credentials, the usage request, the quota windows the weekly-reset notifier watches, the
// snapshot builder), its name in reset notifications and its demo-mode snapshot. A refresh
// dispatches through here; credentials, snapshot rules, styles, sign-in and the views switch on the
// enumeration elsewhere ("Adding a service" in docs/architecture.md lists every place).
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/ProviderResetWindow.h"
#include "core/services/snapshots/WidgetResetCreditsResponse.h"

namespace tallimo {

class ConnectionSnapshotFetcher;

/// What every fetch of one refresh shares, fixed when the fetch starts.
struct ServiceFetchContext {
    const ConnectionSnapshotFetcher& fetcher;  // the services, credential providers and clock
    const AccountConnectionRecord& connection;
    std::stop_token stop;
    Date lastUpdated;
    std::string locale;
    std::string timeZone;
};

/// What a service's fetch hands back to the one fetch path.
struct ServiceFetchResult {
    /// The quota windows the weekly-reset notifier is told about (none for balances and credits).
    std::vector<ProviderResetWindow> resetWindows;
    ConnectionUsageSnapshot snapshot;
    /// Set only when the fetcher's parameters ask for it: the failure of Codex's reset-credit
    /// request, which the snapshot was built without.
    std::exception_ptr resetCreditsFailure = nullptr;
    /// Codex's reset-credit reply read as a count, when the snapshot rules ask for it.
    std::optional<WidgetResetCreditsResponse> countedResetCredits;
};

struct ServiceEntry {
    UsageProvider provider;
    /// The service's name in reset notifications (the same in every language).
    const char* notificationName;
    /// Loads the credentials, asks the service and builds the snapshot; throws the service's errors.
    ServiceFetchResult (*fetch)(const ServiceFetchContext& context);
    /// The demo-mode snapshot at `now`; null for the services demo mode does not show.
    ConnectionUsageSnapshot (*demoSnapshot)(Date now, const std::string& locale, const std::string& timeZone);
};

/// The entry of `provider`.
const ServiceEntry& serviceEntry(UsageProvider provider);
/// The services demo mode shows, in the enumeration's order.
std::vector<UsageProvider> demoServices();

}  // namespace tallimo
