/*
 * Resolves the secret that a widget request sends for a connection, from a stored key or through
 * an OAuth provider that can renew its token. The provider string of the record is parsed first,
 * then the key table is searched, and only services outside that table reach the switch over the
 * OAuth providers. Those providers share one session, one clock and the widget's lead time and
 * time-out. The legacy token call builds a record marked as legacy and follows the same path,
 * while the static readers look at stored items without any renewal. An empty string stands for no
 * credential in the token calls.
 */
#include "widget/fetch/WidgetCredentialStore.h"

#include <utility>

#include "core/platform/Text.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/minimax/MiniMaxUsageError.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"
#include "core/services/providers/qoder/QoderUsageError.h"
#include "widget/fetch/WidgetFetchParameters.h"

namespace tallimo {

namespace {

std::function<Date()> nowOf(Clock& clock) {
    return [&clock] { return clock.now(); };
}

// One fixed line per renewal; the renewal hands over nothing, so no token can reach the log.
std::function<void()> renewalLine(const char* message) {
    // Only the pointer is captured, so `message` must stay valid as long as the provider; the
    // constructor passes string literals, which do.
    return [message] { WidgetCredentialStore::logger().info(message); };
}

template <class Record>
std::optional<std::string> fieldOf(const std::optional<Record>& record, std::string Record::*field) {
    // A missing record gives an optional that holds an empty string, not an empty optional,
    // because both branches convert to the optional type. Callers therefore have to test the text
    // for emptiness; has_value() is true either way.
    return record ? std::optional<std::string>((*record).*field) : std::string();
}

// Each service that signs in with a key: where the key is kept, and the service's own
// unauthorized error, which ends a fetch whose key was refused (a key cannot be renewed).
struct KeyService {
    UsageProvider provider;
    std::optional<std::string> (*storedKey)(const std::string& account);
    // Has to throw and not return, since validAccessToken would otherwise go on and hand out the
    // stored key again.
    void (*throwRefused)();
};

// The rows hold captureless lambdas, which convert to plain function pointers and let the table be
// constexpr. A service listed here never reaches the OAuth switch in validAccessToken, so adding a
// row moves that service to the key rules.
constexpr KeyService kKeyServices[] = {
    {UsageProvider::glm,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadGLMCredentials(account), &GLMCredentials::apiKey);
     },
     [] { throw GLMUsageError(GLMUsageError::Case::unauthorized); }},
    {UsageProvider::minimax,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadMiniMaxCredentials(account), &MiniMaxCredentials::apiKey);
     },
     [] { throw MiniMaxUsageError(MiniMaxUsageError::Case::unauthorized); }},
    {UsageProvider::qoder,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadQoderCredentials(account), &QoderCredentials::personalAccessToken);
     },
     [] { throw QoderUsageError(QoderUsageError::Case::unauthorized); }},
    {UsageProvider::deepseek,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadDeepSeekCredentials(account), &DeepSeekCredentials::apiKey);
     },
     [] { throw DeepSeekBalanceError(DeepSeekBalanceError::Case::unauthorized); }},
    {UsageProvider::opencodego,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadOpenCodeGoCredentials(account), &OpenCodeGoCredentials::apiKey);
     },
     [] { throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::unauthorized); }},
    {UsageProvider::musecode,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadMuseCodeCredentials(account), &MuseCodeCredentials::accessToken);
     },
     [] { throw MuseCodeError(MuseCodeError::Case::unauthorized); }},
    {UsageProvider::commandcode,
     [](const std::string& account) {
         return fieldOf(ConnectionSecrets::loadCommandCodeCredentials(account), &CommandCodeCredentials::apiKey);
     },
     [] { throw CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized); }},
};

const KeyService* keyServiceOf(UsageProvider provider) {
    for (const auto& service : kKeyServices) {
        if (service.provider == provider) return &service;
    }
    return nullptr;
}

}  // namespace

// All five providers renew 600 seconds ahead: a token that expires at 12:09 is already due at
// 12:00, one that expires at 12:30 is not. The clients share `session`, and nowOf holds `clock` by
// reference, so the clock must outlive the store. Cursor alone also gets the account name of its
// single-account item, the same name legacyAccessToken reads.
WidgetCredentialStore::WidgetCredentialStore(std::shared_ptr<UrlLoader> session, Clock& clock)
    : codex_(CodexOAuthClient(session, nowOf(clock), WidgetFetchParameters::kServiceTimeout),
             WidgetFetchParameters::kRefreshLeeway, clock, renewalLine("Refreshed Codex OAuth credentials")),
      claude_(ClaudeOAuthClient(session, nowOf(clock), WidgetFetchParameters::kServiceTimeout),
              WidgetFetchParameters::kRefreshLeeway, clock, renewalLine("Refreshed Claude OAuth credentials")),
      grok_(GrokOAuthClient(session, nowOf(clock), WidgetFetchParameters::kServiceTimeout),
            WidgetFetchParameters::kRefreshLeeway, clock, renewalLine("Refreshed Grok OAuth credentials")),
      kimi_(KimiOAuthClient(session, clock, WidgetFetchParameters::kServiceTimeout),
            WidgetFetchParameters::kRefreshLeeway, clock, renewalLine("Refreshed Kimi OAuth credentials")),
      cursor_(
          CursorOAuthClient(CursorUsageClient(session, WidgetFetchParameters::kServiceTimeout, clock), nowOf(clock)),
          WidgetFetchParameters::kRefreshLeeway, clock, renewalLine("Refreshed Cursor OAuth credentials"),
          kLegacyCursorCredentialsAccount) {}

// nullopt says that the service is not a key service; a key service without a stored item gives an
// empty string instead, through fieldOf.
std::optional<std::string> WidgetCredentialStore::storedKey(const AccountConnectionRecord& record) {
    const auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) return std::nullopt;
    const auto* service = keyServiceOf(*provider);
    if (!service) return std::nullopt;
    return service->storedKey(record.oauthCredentialKey());
}

std::string WidgetCredentialStore::validAccessToken(const AccountConnectionRecord& record,
                                                    const std::optional<std::string>& rejectedAccessToken,
                                                    std::stop_token stop) const {
    const auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) return {};
    if (const auto* service = keyServiceOf(*provider)) {
        // Any rejected value ends the call before the keyring is read; it is not compared with the
        // stored key.
        if (rejectedAccessToken) service->throwRefused();
        return service->storedKey(record.oauthCredentialKey()).value_or(std::string());
    }
    switch (*provider) {
        case UsageProvider::codex:
            return codex_.validCredentials(record, rejectedAccessToken, std::move(stop));
        case UsageProvider::claude:
            return claude_.validCredentials(record, rejectedAccessToken, std::move(stop));
        case UsageProvider::grok:
            return grok_.validCredentials(record, rejectedAccessToken, std::move(stop));
        case UsageProvider::kimi:
            return kimi_.validCredentials(record, rejectedAccessToken, std::move(stop));
        case UsageProvider::cursor:
            return cursor_.validCredentials(record, rejectedAccessToken, std::move(stop));
        case UsageProvider::antigravity: {
            // The usage service itself renews Antigravity's token under the shared lock, by the rule
            // it shares with the application; here only its presence counts.
            const auto stored = ConnectionSecrets::loadAntigravityCredentials(record.oauthCredentialKey());
            if (!stored) return {};
            // The refresh token stands in when the access token is empty, so a connection that can
            // still be renewed does not look signed out to the fetcher. `rejectedAccessToken` has
            // no effect on this path.
            return stored->accessToken.empty() ? stored->refreshToken : stored->accessToken;
        }
        default:
            // The fetcher turns this empty result into an unauthorized error before it sends a
            // usage request.
            return {};
    }
}

std::string WidgetCredentialStore::validLegacyAccessToken(UsageProvider provider,
                                                          const std::optional<std::string>& rejectedAccessToken,
                                                          std::stop_token stop) const {
    switch (provider) {
        case UsageProvider::codex:
        case UsageProvider::claude:
        case UsageProvider::grok:
        case UsageProvider::kimi:
        case UsageProvider::cursor: {
            // A legacy record makes the providers read the single-account item under the service's
            // own lock name, as the application does for the same item.
            AccountConnectionRecord legacy;
            legacy.providerRaw = std::string(rawValue(provider));
            legacy.usesLegacyCredentials = true;
            return validAccessToken(legacy, rejectedAccessToken, std::move(stop));
        }
        // Key services and Antigravity end here, although validAccessToken would answer for them
        // with a connection record.
        default:
            return {};
    }
}

// Needs no session or clock, so it can be static: the token is returned even when it has expired.
// Codex goes through a legacy record, the others read their stored item and take its token field.
std::string WidgetCredentialStore::legacyAccessToken(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::codex: {
            AccountConnectionRecord legacy;
            legacy.providerRaw = "codex";
            legacy.usesLegacyCredentials = true;
            return ConnectionSecrets::codexAccessToken(legacy).value_or(std::string());
        }
        case UsageProvider::claude:
            return fieldOf(ClaudeCredentialProvider::legacyCredentials(), &ClaudeCredentials::accessToken).value_or("");
        case UsageProvider::grok:
            return fieldOf(GrokCredentialProvider::legacyCredentials(), &GrokCredentials::accessToken).value_or("");
        case UsageProvider::kimi:
            return fieldOf(KimiCredentialProvider::legacyCredentials(), &KimiCredentials::accessToken).value_or("");
        case UsageProvider::cursor:
            return fieldOf(ConnectionSecrets::loadDecodable<CursorCredentials>(kLegacyCursorCredentialsAccount),
                           &CursorCredentials::accessToken)
                .value_or("");
        default:
            return {};
    }
}

// The order matters for a legacy Cursor record: the widget's item can only turn the answer to
// true. When it is missing or holds just spaces, the general test still decides.
bool WidgetCredentialStore::hasCredentials(const AccountConnectionRecord& record) {
    const auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) return false;
    // Only the widget reads a single-account Cursor item; a legacy Cursor connection without one
    // falls back to its own key, as the application reads it.
    if (record.usesLegacyCredentials && *provider == UsageProvider::cursor &&
        !trimWhitespaceAndNewlines(legacyAccessToken(*provider)).empty()) {
        return true;
    }
    // The application's own test of a stored credential: the one rule for "connected" on both sides.
    return ConnectionSecrets::hasUsableCredentials(record);
}

// Created at the first call, which C++ makes thread-safe for a local static, so renewals on
// several threads can share it.
const Logger& WidgetCredentialStore::logger() {
    static const Logger instance("WidgetCredentials");
    return instance;
}

std::string WidgetCredentialStore::kimiDeviceID(const AccountConnectionRecord& record) {
    return ConnectionSecrets::kimiDeviceID(record);
}

}  // namespace tallimo
