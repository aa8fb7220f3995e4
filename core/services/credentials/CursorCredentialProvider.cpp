/*
 * Sets up and runs Cursor token renewal for a connection. Each request builds a plan from the
 * connection, the token client, the clock and the lead time, then hands it to the shared OAuth
 * provider.
 */
#include "core/services/credentials/CursorCredentialProvider.h"

#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/OAuthCredentialProvider.h"

namespace tallimo {

// The clock is kept as a pointer and not owned, so it must outlive the provider.
CursorCredentialProvider::CursorCredentialProvider(CursorOAuthClient client, double refreshLeeway, Clock& clock,
                                                   std::function<void()> renewed, std::string singleAccountItem)
    : client_(std::move(client)),
      refreshLeeway_(refreshLeeway),
      clock_(&clock),
      renewed_(std::move(renewed)),
      singleAccountItem_(std::move(singleAccountItem)) {}

CursorCredentialProvider& CursorCredentialProvider::shared() {
    // Releasing the pointer means the provider is never destroyed, so code running at process exit
    // can still use it.
    static CursorCredentialProvider* provider = make(makeCurlUrlLoader(), SystemClock::shared()).release();
    return *provider;
}

std::unique_ptr<CursorCredentialProvider> CursorCredentialProvider::make(std::shared_ptr<UrlLoader> loader,
                                                                         Clock& clock) {
    return std::make_unique<CursorCredentialProvider>(
        CursorOAuthClient(CursorUsageClient(std::move(loader), kRefreshTimeout, clock),
                          [&clock] { return clock.now(); }),
        kRefreshLeeway, clock);
}

std::string CursorCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                       const std::optional<std::string>& rejectedAccessToken,
                                                       std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<CursorCredentials>;
    Provider::LegacyItem legacy;
    // The single-account item is chosen when the connection is flagged, an item name was given and
    // that item decodes now. Otherwise the plan gets an empty legacy part.
    if (connection.usesLegacyCredentials && !singleAccountItem_.empty() &&
        ConnectionSecrets::loadDecodable<CursorCredentials>(singleAccountItem_)) {
        legacy.load = [item = singleAccountItem_] { return ConnectionSecrets::loadDecodable<CursorCredentials>(item); };
        // Reading and saving share one item, so a renewed token replaces the one it came from.
        legacy.save = [item = singleAccountItem_](const CursorCredentials& record) {
            ConnectionSecrets::saveCredential(record, item);
        };
    }
    auto plan = Provider::connectionPlan(
        connection, client_, [this] { return clock_->now(); }, refreshLeeway_, std::move(legacy));
    plan.renewed = renewed_;
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

}  // namespace tallimo
