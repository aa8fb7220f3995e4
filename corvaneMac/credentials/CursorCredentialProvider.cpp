/*
 * Binds the Cursor client, clock and lead time to the generic OAuth provider: each token request
 * builds a plan for its connection and lets that provider decide and refresh.
 */
#include "corvaneMac/credentials/CursorCredentialProvider.h"

#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/credentials/OAuthCredentialProvider.h"

namespace tallimo {

CursorCredentialProvider::CursorCredentialProvider(CursorOAuthClient client, double refreshLeeway, Clock& clock)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock) {}

CursorCredentialProvider& CursorCredentialProvider::shared() {
    // Allocated once and never deleted, so code that runs during process exit can still use it.
    static CursorCredentialProvider* provider = new CursorCredentialProvider(
        CursorOAuthClient(CursorUsageClient(makeCurlUrlLoader(), kRefreshTimeout, SystemClock::shared()),
                          [] { return SystemClock::shared().now(); }));
    return *provider;
}

std::string CursorCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                       const std::optional<std::string>& rejectedAccessToken,
                                                       std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<CursorCredentials>;
    // The clock lambda captures this, so the plan must not outlive the provider; here it ends with
    // the call.
    auto plan = Provider::connectionPlan(connection, client_, [this] { return clock_->now(); }, refreshLeeway_);
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

}  // namespace tallimo
