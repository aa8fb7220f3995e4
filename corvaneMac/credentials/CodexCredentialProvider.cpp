/*
 * Supplies the credentials of a Codex connection through the same kind of plan as the Claude
 * provider, with one addition: a connection without a record may still have a bare access token.
 * In the legacy form the record, the bare token and the account ID are separate entries, which
 * saveLegacyCodexCredentials keeps in step.
 */
#include "corvaneMac/credentials/CodexCredentialProvider.h"

#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/credentials/KeychainStore.h"
#include "corvaneMac/credentials/OAuthCredentialProvider.h"

namespace tallimo {

CodexCredentialProvider::CodexCredentialProvider(CodexOAuthClient client, double refreshLeeway, Clock& clock)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock) {}

CodexCredentialProvider& CodexCredentialProvider::shared() {
    // Never deleted, so that it outlasts the destruction of other statics; the language makes its
    // first construction thread-safe.
    static CodexCredentialProvider* provider =
        new CodexCredentialProvider(CodexOAuthClient(makeCurlUrlLoader(), [] { return SystemClock::shared().now(); }));
    return *provider;
}

std::string CodexCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                      const std::optional<std::string>& rejectedAccessToken,
                                                      std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<CodexCredentials>;
    const bool legacy = connection.usesLegacyCredentials;
    const std::string key = connection.oauthCredentialKey();
    Provider::Plan plan;
    plan.lockName = CredentialRefreshLock::lockName(connection);
    // Loads from the place that save writes to, since both follow `legacy`. The locals are
    // captured by reference and live only as long as this call.
    plan.load = [&] { return legacy ? legacyCredentials() : ConnectionSecrets::loadCodexCredentials(key); };
    plan.refresh = [this](const CodexCredentials& stored, std::stop_token token) {
        return client_.refresh(stored, std::move(token));
    };
    plan.save = [&](const CodexCredentials& record) {
        if (legacy)
            saveLegacyCodexCredentials(record);
        else
            ConnectionSecrets::saveCredential(record, key);
    };
    // A bare token has no refresh token: it is handed out as it is, however often it is asked for.
    plan.withoutRecord = [&] { return ConnectionSecrets::codexAccessToken(connection).value_or(std::string()); };
    plan.now = [this] { return clock_->now(); };
    plan.refreshLeeway = refreshLeeway_;
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

std::optional<CodexCredentials> CodexCredentialProvider::legacyCredentials() {
    return ConnectionSecrets::loadDecodable<CodexCredentials>(kLegacyCodexCredentialsAccount);
}

void CodexCredentialProvider::saveLegacyCodexCredentials(const CodexCredentials& record) {
    writeKeychainItem(record.encoded(), kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
    // If storing the bare token throws, the record just written is removed and the error passed
    // on, so a new record does not stay beside an old token. codexAccessToken prefers the record
    // and would otherwise return a token that differs from the bare one.
    try {
        saveLegacyChatGPTAccessToken(record.accessToken);
    } catch (...) {
        deleteKeychainItem(kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
        throw;
    }
    // Written last and outside the try block: an error here leaves the record and token in place.
    saveLegacyChatGPTAccountID(record.accountID);
}

}  // namespace tallimo
