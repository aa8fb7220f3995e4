/*
 * Reads, writes and deletes credential items through the platform's keychain backend and announces
 * successful changes to other listeners. Every operation builds its query in queryFor, where the
 * account name alone decides whether the item is a cloud-synced one. The older ChatGPT token
 * helpers sit on top of these operations, while the account ID goes to the preference suites. The
 * remaining functions return fixed names and addresses, each built on first use.
 */
#include "core/services/providers/KeychainStore.h"

#include "core/platform/Keychain.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

namespace {

constexpr std::string_view kCloudPrefix = "icloud.";

// Items of a cloud-synced library travel through the cloud keychain; every query carries the flag,
// so an account only ever matches the item of its own kind.
KeychainQuery queryFor(const std::string& service, const std::string& account, const std::string& accessGroup) {
    return KeychainQuery{service, account, accessGroup, account.starts_with(kCloudPrefix)};
}

void postCredentialsChanged() { WidgetCenter::postNotification(credentialsChangedNotificationName()); }

// Nothing is inserted between host and path, so the path has to bring its own leading slash.
std::string httpsAddress(const char* host, const char* path) { return std::string("https://") + host + path; }

}  // namespace

std::optional<std::string> activeCloudAccount() {
    const auto suite = PreferencesSuite::shared();
    // A missing suite looks the same to callers as a suite with no active account.
    if (!suite) return std::nullopt;
    return suite->string(kActiveCloudAccountKey);
}

std::optional<Bytes> readKeychainItem(const std::string& service, const std::string& account,
                                      const std::string& accessGroup) {
    const auto query = queryFor(service, account, accessGroup);
    if (query.synchronizable) {
        // Only the items of the cloud library active on this device are ever read.
        const std::string activePrefix = std::string(kCloudPrefix) + activeCloudAccount().value_or("-") + ".";
        // The prefix ends in a dot so that an active account "ab" does not match the items of
        // "abc". With no active account it is "icloud.-.", which keeps the items of named accounts
        // unread. Writing and deleting do not make this test.
        if (!account.starts_with(activePrefix)) return std::nullopt;
    }
    return keychainBackend().copyMatching(query);
}

void writeKeychainItem(const Bytes& data, const std::string& service, const std::string& account,
                       const std::string& accessGroup) {
    auto& backend = keychainBackend();
    const auto query = queryFor(service, account, accessGroup);
    // Updating comes first, so an existing item is replaced in place and add runs only when there
    // is none.
    const KeychainStatus updated = backend.update(query, data);
    if (updated == KeychainStatus::success) {
        postCredentialsChanged();
        return;
    }
    // Any other failure is thrown before a notification is posted, so listeners hear only of
    // changes that took place.
    if (updated != KeychainStatus::itemNotFound) throw KeychainError(updated);
    KeychainStatus added = backend.add(query, data, /*accessibleAfterFirstUnlock=*/true);
    // The item came to be between the two calls: another process wrote it, or the service stored
    // this very add, answered with an error and the call was made again. It is there, so it takes
    // these bytes instead of the write failing.
    if (added == KeychainStatus::duplicateItem) added = backend.update(query, data);
    // Holds the status of the add or, after a duplicate, of the second update. If the item
    // vanished again in between, the caller gets itemNotFound as an error.
    if (added != KeychainStatus::success) throw KeychainError(added);
    postCredentialsChanged();
}

void deleteKeychainItem(const std::string& service, const std::string& account, const std::string& accessGroup) {
    // Neither a missing item nor a failed removal throws; both just post nothing, so callers
    // cannot tell them from success.
    if (keychainBackend().remove(queryFor(service, account, accessGroup)) == KeychainStatus::success)
        postCredentialsChanged();
}

std::optional<std::string> legacyChatGPTAccessToken() {
    auto bytes = readKeychainItem(kKeychainService, kLegacyChatGPTAccessTokenAccount, kKeychainAccessGroup);
    // Bytes that are not valid UTF-8 count as no token.
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

void saveLegacyChatGPTAccessToken(const std::string& token) {
    // An empty token means removal, so no empty item is written.
    if (token.empty())
        deleteKeychainItem(kKeychainService, kLegacyChatGPTAccessTokenAccount, kKeychainAccessGroup);
    else
        writeKeychainItem(token, kKeychainService, kLegacyChatGPTAccessTokenAccount, kKeychainAccessGroup);
    // Comes after the keychain change so that the reloaded widget can find the new state; a write
    // that throws skips it.
    WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
}

void saveLegacyChatGPTAccountID(const std::string& accountID) {
    // The same change goes to both suites, so they hold the same ID when both exist. A suite that
    // is unavailable is skipped, and an empty ID removes the key. No notification is posted for
    // this change.
    const auto apply = [&](PreferencesSuite& suite) {
        if (accountID.empty())
            suite.remove(kLegacyChatGPTAccountIDKey);
        else
            suite.setString(kLegacyChatGPTAccountIDKey, accountID);
    };
    if (const auto standard = PreferencesSuite::standard()) apply(*standard);
    if (const auto shared = PreferencesSuite::shared()) apply(*shared);
}

const std::string& credentialsChangedNotificationName() {
    // A local static is initialised once, even with several threads calling, and lives until the
    // program ends, so the returned reference stays valid. The address functions below work the
    // same way.
    static const std::string name = kCredentialsChangedNotification;
    return name;
}

const std::string& codexTokenEndpoint() {
    static const std::string address = httpsAddress(endpoints::kCodexAuthHost, endpoints::kCodexTokenPath);
    return address;
}

const std::string& claudeTokenEndpoint() {
    static const std::string address = httpsAddress(endpoints::kClaudeApiHost, endpoints::kClaudeTokenPath);
    return address;
}

const std::string& grokTokenEndpoint() {
    static const std::string address = httpsAddress(endpoints::kGrokAuthHost, endpoints::kGrokTokenPath);
    return address;
}

const std::string& kimiDeviceAuthorizationEndpoint() {
    static const std::string address = httpsAddress(endpoints::kKimiAuthHost, endpoints::kKimiDeviceAuthorizationPath);
    return address;
}

const std::string& kimiTokenEndpoint() {
    static const std::string address = httpsAddress(endpoints::kKimiAuthHost, endpoints::kKimiTokenPath);
    return address;
}

const std::string& kimiUsageEndpoint() {
    // Built on the API host, while the two Kimi addresses above use the auth host.
    static const std::string address = httpsAddress(endpoints::kKimiApiHost, endpoints::kKimiUsagePath);
    return address;
}

}  // namespace tallimo
