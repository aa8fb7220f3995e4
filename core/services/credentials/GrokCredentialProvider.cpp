/*
 * Supplies the access token for a connection by building a refresh plan and handing it to the
 * OAuthCredentialProvider template, which does the work. The plan joins the token client, the
 * clock, the lead time and the two functions that load and save the single-account keychain item.
 * A caller that was refused passes the refused token along with the request.
 */
#include "core/services/credentials/GrokCredentialProvider.h"

#include "core/platform/WidgetCenter.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/OAuthCredentialProvider.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

GrokCredentialProvider::GrokCredentialProvider(GrokOAuthClient client, double refreshLeeway, Clock& clock,
                                               std::function<void()> renewed)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock), renewed_(std::move(renewed)) {}

GrokCredentialProvider& GrokCredentialProvider::shared() {
    // Released into a plain static pointer, so the provider is never destroyed and stays usable
    // while other statics are torn down at exit.
    static GrokCredentialProvider* provider = make(makeCurlUrlLoader(), SystemClock::shared()).release();
    return *provider;
}

std::unique_ptr<GrokCredentialProvider> GrokCredentialProvider::make(std::shared_ptr<UrlLoader> loader, Clock& clock) {
    // The clock is captured by reference here and kept as a pointer by the provider, so it must
    // outlive both.
    return std::make_unique<GrokCredentialProvider>(
        GrokOAuthClient(std::move(loader), [&clock] { return clock.now(); }), kRefreshLeeway, clock);
}

std::string GrokCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                     const std::optional<std::string>& rejectedAccessToken,
                                                     std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<GrokCredentials>;
    auto plan = Provider::connectionPlan(connection, client_, [this] { return clock_->now(); }, refreshLeeway_,
                                         {legacyCredentials, saveLegacyCredentials});
    plan.renewed = renewed_;
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

std::optional<GrokCredentials> GrokCredentialProvider::legacyCredentials() {
    return ConnectionSecrets::loadDecodable<GrokCredentials>(kLegacyGrokCredentialsAccount);
}

void GrokCredentialProvider::saveLegacyCredentials(const GrokCredentials& record) {
    // Written before the reload request, so that a widget reloading at once finds the new record.
    writeKeychainItem(record.encoded(), kKeychainService, kLegacyGrokCredentialsAccount, kKeychainAccessGroup);
    WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
}

}  // namespace tallimo
