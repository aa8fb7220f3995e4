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
    return [message] { WidgetCredentialStore::logger().info(message); };
}

// A key that is refused cannot be renewed: the service's own unauthorized error ends the fetch.
[[noreturn]] void throwKeyRefused(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::glm:
            throw GLMUsageError(GLMUsageError::Case::unauthorized);
        case UsageProvider::minimax:
            throw MiniMaxUsageError(MiniMaxUsageError::Case::unauthorized);
        case UsageProvider::qoder:
            throw QoderUsageError(QoderUsageError::Case::unauthorized);
        case UsageProvider::deepseek:
            throw DeepSeekBalanceError(DeepSeekBalanceError::Case::unauthorized);
        case UsageProvider::opencodego:
            throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::unauthorized);
        case UsageProvider::musecode:
            throw MuseCodeError(MuseCodeError::Case::unauthorized);
        case UsageProvider::commandcode:
            throw CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized);
        default:
            break;
    }
    throw GLMUsageError(GLMUsageError::Case::unauthorized);
}

bool isKeyService(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::glm:
        case UsageProvider::minimax:
        case UsageProvider::qoder:
        case UsageProvider::deepseek:
        case UsageProvider::opencodego:
        case UsageProvider::musecode:
        case UsageProvider::commandcode:
            return true;
        default:
            return false;
    }
}

template <class Record>
std::optional<std::string> fieldOf(const std::optional<Record>& record, std::string Record::*field) {
    return record ? std::optional<std::string>((*record).*field) : std::string();
}

}  // namespace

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

std::optional<std::string> WidgetCredentialStore::storedKey(const AccountConnectionRecord& record) {
    const auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) return std::nullopt;
    const std::string account = record.oauthCredentialKey();
    switch (*provider) {
        case UsageProvider::glm:
            return fieldOf(ConnectionSecrets::loadGLMCredentials(account), &GLMCredentials::apiKey);
        case UsageProvider::minimax:
            return fieldOf(ConnectionSecrets::loadMiniMaxCredentials(account), &MiniMaxCredentials::apiKey);
        case UsageProvider::qoder:
            return fieldOf(ConnectionSecrets::loadQoderCredentials(account), &QoderCredentials::personalAccessToken);
        case UsageProvider::deepseek:
            return fieldOf(ConnectionSecrets::loadDeepSeekCredentials(account), &DeepSeekCredentials::apiKey);
        case UsageProvider::opencodego:
            return fieldOf(ConnectionSecrets::loadOpenCodeGoCredentials(account), &OpenCodeGoCredentials::apiKey);
        case UsageProvider::musecode:
            return fieldOf(ConnectionSecrets::loadMuseCodeCredentials(account), &MuseCodeCredentials::accessToken);
        case UsageProvider::commandcode:
            return fieldOf(ConnectionSecrets::loadCommandCodeCredentials(account), &CommandCodeCredentials::apiKey);
        default:
            return std::nullopt;
    }
}

std::string WidgetCredentialStore::validAccessToken(const AccountConnectionRecord& record,
                                                    const std::optional<std::string>& rejectedAccessToken,
                                                    std::stop_token stop) const {
    const auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) return {};
    if (isKeyService(*provider)) {
        if (rejectedAccessToken) throwKeyRefused(*provider);
        return storedKey(record).value_or(std::string());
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
            return stored->accessToken.empty() ? stored->refreshToken : stored->accessToken;
        }
        default:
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
        default:
            return {};
    }
}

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

const Logger& WidgetCredentialStore::logger() {
    static const Logger instance("WidgetCredentials");
    return instance;
}

std::string WidgetCredentialStore::kimiDeviceID(const AccountConnectionRecord& record) {
    return ConnectionSecrets::kimiDeviceID(record);
}

}  // namespace tallimo
