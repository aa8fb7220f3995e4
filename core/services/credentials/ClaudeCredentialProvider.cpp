/*
 * Supplies access tokens for Claude connections. A call to validCredentials gathers the
 * connection, the OAuth client, the clock, the refresh leeway and the load and save functions of
 * the single-account item into a plan, which the shared OAuthCredentialProvider template then
 * carries out. The static functions at the end read and write that single-account keychain item.
 */
#include "core/services/credentials/ClaudeCredentialProvider.h"

#include "core/platform/WidgetCenter.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/OAuthCredentialProvider.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

ClaudeCredentialProvider::ClaudeCredentialProvider(ClaudeOAuthClient client, double refreshLeeway, Clock& clock,
                                                   std::function<void()> renewed)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock), renewed_(std::move(renewed)) {}

// Built on first use and released from its owner on purpose: it is not destroyed at exit, so code
// still running during shutdown can keep using the reference.
ClaudeCredentialProvider& ClaudeCredentialProvider::shared() {
    static ClaudeCredentialProvider* provider = make(makeCurlUrlLoader(), SystemClock::shared()).release();
    return *provider;
}

std::unique_ptr<ClaudeCredentialProvider> ClaudeCredentialProvider::make(std::shared_ptr<UrlLoader> loader,
                                                                         Clock& clock) {
    // The client's lambda and the provider both refer to the caller's clock without owning it, so
    // the clock must outlive the provider.
    return std::make_unique<ClaudeCredentialProvider>(
        ClaudeOAuthClient(std::move(loader), [&clock] { return clock.now(); }), kRefreshLeeway, clock);
}

std::string ClaudeCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                       const std::optional<std::string>& rejectedAccessToken,
                                                       std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<ClaudeCredentials>;
    auto plan = Provider::connectionPlan(connection, client_, [this] { return clock_->now(); }, refreshLeeway_,
                                         {legacyCredentials, saveLegacyCredentials});
    plan.renewed = renewed_;
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

std::optional<ClaudeCredentials> ClaudeCredentialProvider::legacyCredentials() {
    return ConnectionSecrets::loadDecodable<ClaudeCredentials>(kLegacyClaudeCredentialsAccount);
}

void ClaudeCredentialProvider::saveLegacyCredentials(const ClaudeCredentials& record) {
    writeKeychainItem(record.encoded(), kKeychainService, kLegacyClaudeCredentialsAccount, kKeychainAccessGroup);
    // Comes after the write so that reloaded widgets find the new record; if the write throws, no
    // reload is requested.
    WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
}

}  // namespace tallimo
