/*
 * Supplies access tokens for Codex connections through a plan run by the shared
 * OAuthCredentialProvider template, with a bare access token as the fallback where there is no
 * credential record. The single-account login is spread over a JSON record, a bare token and an
 * account ID, so saving it takes several writes whose order matters.
 */
#include "core/services/credentials/CodexCredentialProvider.h"

#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/OAuthCredentialProvider.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

CodexCredentialProvider::CodexCredentialProvider(CodexOAuthClient client, double refreshLeeway, Clock& clock,
                                                 std::function<void()> renewed)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock), renewed_(std::move(renewed)) {}

CodexCredentialProvider& CodexCredentialProvider::shared() {
    static CodexCredentialProvider* provider = make(makeCurlUrlLoader(), SystemClock::shared()).release();
    return *provider;
}

std::unique_ptr<CodexCredentialProvider> CodexCredentialProvider::make(std::shared_ptr<UrlLoader> loader,
                                                                       Clock& clock) {
    // The clock is held by reference in the client's lambda and by pointer in the provider, so it
    // must outlive both.
    return std::make_unique<CodexCredentialProvider>(
        CodexOAuthClient(std::move(loader), [&clock] { return clock.now(); }), kRefreshLeeway, clock);
}

std::string CodexCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                      const std::optional<std::string>& rejectedAccessToken,
                                                      std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<CodexCredentials>;
    auto plan = Provider::connectionPlan(connection, client_, [this] { return clock_->now(); }, refreshLeeway_,
                                         {legacyCredentials, saveLegacyCodexCredentials});
    // A bare token has no refresh token: it is handed out as it is, however often it is asked for.
    plan.withoutRecord = [&] { return ConnectionSecrets::codexAccessToken(connection).value_or(std::string()); };
    plan.renewed = renewed_;
    // The plan's lambdas refer to this provider and to connection, so it has to be used within
    // this call. With no bare token either, the fallback yields an empty string.
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

std::optional<CodexCredentials> CodexCredentialProvider::legacyCredentials() {
    return ConnectionSecrets::loadDecodable<CodexCredentials>(kLegacyCodexCredentialsAccount);
}

void CodexCredentialProvider::saveLegacyCodexCredentials(const CodexCredentials& record) {
    writeKeychainItem(record.encoded(), kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
    try {
        saveLegacyChatGPTAccessToken(record.accessToken);
    } catch (...) {
        // The record was written first, so it is removed when the bare token cannot be stored;
        // otherwise a new record would sit beside an outdated token. The caller still gets the
        // original exception.
        deleteKeychainItem(kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
        throw;
    }
    // Outside the try block: a failure here leaves the record and token in place.
    saveLegacyChatGPTAccountID(record.accountID);
}

}  // namespace tallimo
