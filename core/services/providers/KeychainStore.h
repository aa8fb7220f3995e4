#pragma once
// The only code of the application that touches keyring items: read, write and delete of the
// generic-password items of one fixed service in the access group shared with the widget host,
// the credentials-changed notice, the legacy single-account ChatGPT items, and the token and usage
// endpoints of the OAuth clients.
#include <optional>
#include <string>

#include "core/platform/Preferences.h"

namespace tallimo {

/// The keyring service of every item (the bundle identifier, fixed here on purpose).
inline constexpr const char* kKeychainService = "org.pelmark.tallimo";
/// The access group the application and the widget host share.
inline constexpr const char* kKeychainAccessGroup = "K4XR9PLM2T.org.pelmark.tallimo.shared";

/// The shared-suite key naming the active cloud account (written by the cloud sync).
inline constexpr const char* kActiveCloudAccountKey = "icloud.activeAccount";
/// The string under "icloud.activeAccount" in the shared suite; nothing when unopenable or absent.
std::optional<std::string> activeCloudAccount();

/// Accounts of the single-account items of the earliest versions.
inline constexpr const char* kLegacyChatGPTAccessTokenAccount = "chatgpt-access-token";
inline constexpr const char* kLegacyCodexCredentialsAccount = "chatgpt-oauth-credentials";
inline constexpr const char* kLegacyClaudeCredentialsAccount = "claude-oauth-credentials";
inline constexpr const char* kLegacyGrokCredentialsAccount = "grok-oauth-credentials";
inline constexpr const char* kLegacyKimiCredentialsAccount = "kimi-oauth-credentials";
/// Read by the widget host only: the application never writes it.
inline constexpr const char* kLegacyCursorCredentialsAccount = "cursor-oauth-credentials";
/// The preference (standard and shared suite) holding the legacy ChatGPT account identifier.
inline constexpr const char* kLegacyChatGPTAccountIDKey = "chatgptAccountID";
/// The widget kind whose timelines a legacy token change reloads.
inline constexpr const char* kWeeklyUsageWidgetKind = "weeklyUsage";

/// The bytes of the item, or nothing (missing, locked, unreadable, or an "icloud." account of a
/// cloud library that is not the active one, which is never asked for).
std::optional<Bytes> readKeychainItem(const std::string& service, const std::string& account,
                                      const std::string& accessGroup);
/// Replaces the item's bytes, creating it (accessible after first unlock) when missing, then posts
/// the credentials-changed notice. Throws KeychainError with the failing status.
void writeKeychainItem(const Bytes& data, const std::string& service, const std::string& account,
                       const std::string& accessGroup);
/// Deletes the item; posts the notice only when something was deleted. Never fails.
void deleteKeychainItem(const std::string& service, const std::string& account, const std::string& accessGroup);

/// The UTF-8 text of "chatgpt-access-token"; nothing when missing or not valid UTF-8.
std::optional<std::string> legacyChatGPTAccessToken();
/// Writes the token to "chatgpt-access-token" (an empty token deletes it), then asks the widget host
/// to reload the usage widget. A failed write is rethrown and reloads nothing.
void saveLegacyChatGPTAccessToken(const std::string& token);
/// Stores (or, when empty, removes) "chatgptAccountID" in the standard preferences, then in the
/// shared suite when it can be opened.
void saveLegacyChatGPTAccountID(const std::string& accountID);

/// "org.pelmark.tallimo.credentials.changed".
const std::string& credentialsChangedNotificationName();

/// Token and usage endpoints of the OAuth clients (https, the services' own hosts).
const std::string& codexTokenEndpoint();               // Codex authorization host, "/oauth/token"
const std::string& claudeTokenEndpoint();              // Claude API host, "/v1/oauth/token"
const std::string& grokTokenEndpoint();                // Grok authorization host, "/oauth2/token"
const std::string& kimiDeviceAuthorizationEndpoint();  // Kimi authorization host, "/api/oauth/device_authorization"
const std::string& kimiTokenEndpoint();                // Kimi authorization host, "/api/oauth/token"
const std::string& kimiUsageEndpoint();                // Kimi API host, "/coding/v1/usages"

}  // namespace tallimo
