/*
 * Supplies the credentials of a Claude connection by filling a plan of callbacks (load, refresh,
 * save, clock) and handing it to the shared OAuthCredentialProvider template. The connection's
 * legacy flag decides whether the record lives in the single-account keychain item or under the
 * connection's own key.
 */
#include "corvaneMac/credentials/ClaudeCredentialProvider.h"

#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/credentials/KeychainStore.h"
#include "corvaneMac/credentials/OAuthCredentialProvider.h"
#include "platform/WidgetCenter.h"

namespace tallimo {

ClaudeCredentialProvider::ClaudeCredentialProvider(ClaudeOAuthClient client, double refreshLeeway, Clock& clock)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock) {}

ClaudeCredentialProvider& ClaudeCredentialProvider::shared() {
    // Created on first use and never deleted, so it stays valid for code that still runs while
    // other statics are destroyed.
    static ClaudeCredentialProvider* provider = new ClaudeCredentialProvider(
        ClaudeOAuthClient(makeCurlUrlLoader(), [] { return SystemClock::shared().now(); }));
    return *provider;
}

std::string ClaudeCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                       const std::optional<std::string>& rejectedAccessToken,
                                                       std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<ClaudeCredentials>;
    // One flag steers both load and save, so a refreshed record returns to the item it was read
    // from.
    const bool legacy = connection.usesLegacyCredentials;
    const std::string key = connection.oauthCredentialKey();
    Provider::Plan plan;
    plan.lockName = CredentialRefreshLock::lockName(connection);
    // This callback and save capture locals by reference, so the plan must not be kept beyond this
    // call.
    plan.load = [&] { return legacy ? legacyCredentials() : ConnectionSecrets::loadClaudeCredentials(key); };
    plan.refresh = [this](const ClaudeCredentials& stored, std::stop_token token) {
        return client_.refresh(stored, std::move(token));
    };
    plan.save = [&](const ClaudeCredentials& record) {
        if (legacy)
            saveLegacyCredentials(record);
        else
            ConnectionSecrets::saveCredential(record, key);
    };
    // An empty string is the answer when there is no stored record; no bare token is looked up for
    // this service.
    plan.withoutRecord = [] { return std::string(); };
    plan.now = [this] { return clock_->now(); };
    plan.refreshLeeway = refreshLeeway_;
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

std::optional<ClaudeCredentials> ClaudeCredentialProvider::legacyCredentials() {
    return ConnectionSecrets::loadDecodable<ClaudeCredentials>(kLegacyClaudeCredentialsAccount);
}

void ClaudeCredentialProvider::saveLegacyCredentials(const ClaudeCredentials& record) {
    writeKeychainItem(record.encoded(), kKeychainService, kLegacyClaudeCredentialsAccount, kKeychainAccessGroup);
    // Comes after the write, so that reloaded timelines find the new record.
    WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
}

}  // namespace tallimo
