/*
 * Reads, checks, copies and deletes the keychain credentials of account connections, choosing the
 * service by its raw name. Codex, Claude, Grok and Kimi connections may carry a legacy flag, which
 * sends reads to a single-account item; otherwise the item's key comes from the connection itself.
 * Migration reads through the old connection and writes under the keys of a changed copy, leaving
 * the old items for deleteCredentials. A new service has to be added to each chain of names that
 * applies to it, because an unknown name counts as unusable and cannot be migrated.
 */
#include "corvaneMac/credentials/ConnectionSecrets.h"

#include <functional>

#include "corvaneMac/credentials/ClaudeCredentialProvider.h"
#include "corvaneMac/credentials/CodexCredentialProvider.h"
#include "corvaneMac/credentials/GrokCredentialProvider.h"
#include "corvaneMac/credentials/KimiCredentialProvider.h"
#include "corvaneMac/providers/APIKeySyntax.h"
#include "corvaneMac/providers/ServiceEndpoints.h"
#include "platform/Localization.h"
#include "platform/Text.h"
#include "platform/WidgetCenter.h"

namespace tallimo {

namespace {

// Marks keys that belong to a cloud account; requireWritableKey lets keys without it through.
constexpr std::string_view kCloudPrefix = "icloud.";

// The record of a connection: the single-account item for a flagged connection of a service that
// had one, the connection's own ".oauth" item otherwise.
template <class Record>
std::optional<Record> credentials(const AccountConnectionRecord& connection,
                                  const std::function<std::optional<Record>()>& legacyReader) {
    if (connection.usesLegacyCredentials && ConnectionSecrets::hasLegacyItems(connection.providerRaw))
        return legacyReader();
    return ConnectionSecrets::loadDecodable<Record>(connection.oauthCredentialKey());
}

// This and the next three helpers cover the services named in hasLegacyItems. A service listed
// there also needs a legacy reader like these, or its flagged connections would still be looked up
// under their own key.
std::optional<CodexCredentials> codexCredentials(const AccountConnectionRecord& c) {
    return credentials<CodexCredentials>(c, &CodexCredentialProvider::legacyCredentials);
}
std::optional<ClaudeCredentials> claudeCredentials(const AccountConnectionRecord& c) {
    return credentials<ClaudeCredentials>(c, &ClaudeCredentialProvider::legacyCredentials);
}
std::optional<GrokCredentials> grokCredentials(const AccountConnectionRecord& c) {
    return credentials<GrokCredentials>(c, &GrokCredentialProvider::legacyCredentials);
}
std::optional<KimiCredentials> kimiCredentials(const AccountConnectionRecord& c) {
    return credentials<KimiCredentials>(c, &KimiCredentialProvider::legacyCredentials);
}

// The first candidate that is not blank, trimmed.
std::optional<std::string> firstIdentity(std::initializer_list<std::string_view> candidates) {
    // For the candidates "  " and " u1 " the first trims to nothing and is skipped, so the result
    // is "u1".
    for (const auto candidate : candidates) {
        std::string trimmed = trimWhitespaceAndNewlines(candidate);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

// E-mail addresses compare without regard to case; a fixed locale keeps the mapping the same for
// every user (no Turkish dotless i).
std::string lowercasedAddress(std::string_view text) { return lowercased(text, "en_US_POSIX"); }

// The test for keys whose format is otherwise unknown here: an empty key fails, and so does one
// with a space or line break inside, as a careless paste may leave.
bool isPlainKey(std::string_view key) {
    return !key.empty() && !ConnectionSecrets::containsWhitespaceOrControlCharacters(key);
}

// The service's four-character prefix and at least one character after it, all of them plain.
bool isMuseCodeToken(std::string_view token) {
    // Counts code points, not bytes, so one non-ASCII character after the prefix is enough: 4 + 1
    // = 5 passes, while the bare prefix has 4 and fails.
    return token.starts_with(endpoints::kMuseCodeTokenPrefix) && utf8ToCodePoints(token).size() >= 5 &&
           !ConnectionSecrets::containsWhitespaceOrControlCharacters(token);
}

template <class Record>
void writeRecord(const Record& record, const std::string& key) {
    // Encoded before the keychain is touched, so an error while encoding leaves the stored item as
    // it was.
    const std::string bytes = record.encoded();
    writeKeychainItem(bytes, kKeychainService, key, kKeychainAccessGroup);
}

// Copies the record stored under the connection's own key, as stored.
template <class Record>
void copyOwnRecord(const AccountConnectionRecord& from, const AccountConnectionRecord& to) {
    const auto record = ConnectionSecrets::loadDecodable<Record>(from.oauthCredentialKey());
    // Thrown before any write, so a missing source leaves the target key untouched.
    if (!record) throw ConnectionSecrets::SyncCredentialError::unavailable();
    writeRecord(*record, to.oauthCredentialKey());
}

// Takes a record that is already loaded, because for these services the source may be the
// single-account item and not the connection's own key.
template <class Record>
void copyRecord(const std::optional<Record>& record, const AccountConnectionRecord& to) {
    if (!record) throw ConnectionSecrets::SyncCredentialError::unavailable();
    writeRecord(*record, to.oauthCredentialKey());
}

}  // namespace

std::string ConnectionSecrets::SyncCredentialError::message() const {
    // With no default label, a compiler can warn when a new case has no text here; the empty
    // string after the switch covers only a value outside the enum.
    switch (case_) {
        case Case::unavailable:
            return localized("Login credentials are unavailable. Unlock this device and try again.");
        case Case::inactive:
            return localized("The active connection library changed. Refresh to continue.");
    }
    return {};
}

// This loader and those below read exactly the key they are given and know nothing of the legacy
// flag. For a connection that may be flagged, use the helpers above, such as codexCredentials,
// instead.
std::optional<CodexCredentials> ConnectionSecrets::loadCodexCredentials(const std::string& account) {
    return loadDecodable<CodexCredentials>(account);
}
std::optional<ClaudeCredentials> ConnectionSecrets::loadClaudeCredentials(const std::string& account) {
    return loadDecodable<ClaudeCredentials>(account);
}
std::optional<GrokCredentials> ConnectionSecrets::loadGrokCredentials(const std::string& account) {
    return loadDecodable<GrokCredentials>(account);
}
std::optional<KimiCredentials> ConnectionSecrets::loadKimiCredentials(const std::string& account) {
    return loadDecodable<KimiCredentials>(account);
}
std::optional<CursorCredentials> ConnectionSecrets::loadCursorCredentials(const std::string& account) {
    return loadDecodable<CursorCredentials>(account);
}
std::optional<AntigravityCredentials> ConnectionSecrets::loadAntigravityCredentials(const std::string& account) {
    return loadDecodable<AntigravityCredentials>(account);
}
std::optional<MuseCodeCredentials> ConnectionSecrets::loadMuseCodeCredentials(const std::string& account) {
    return loadDecodable<MuseCodeCredentials>(account);
}
std::optional<GLMCredentials> ConnectionSecrets::loadGLMCredentials(const std::string& account) {
    return loadDecodable<GLMCredentials>(account);
}
std::optional<MiniMaxCredentials> ConnectionSecrets::loadMiniMaxCredentials(const std::string& account) {
    return loadDecodable<MiniMaxCredentials>(account);
}
std::optional<QoderCredentials> ConnectionSecrets::loadQoderCredentials(const std::string& account) {
    return loadDecodable<QoderCredentials>(account);
}
std::optional<DeepSeekCredentials> ConnectionSecrets::loadDeepSeekCredentials(const std::string& account) {
    return loadDecodable<DeepSeekCredentials>(account);
}
std::optional<OpenCodeGoCredentials> ConnectionSecrets::loadOpenCodeGoCredentials(const std::string& account) {
    return loadDecodable<OpenCodeGoCredentials>(account);
}
std::optional<CommandCodeCredentials> ConnectionSecrets::loadCommandCodeCredentials(const std::string& account) {
    return loadDecodable<CommandCodeCredentials>(account);
}

// Guards against writing into the library of a cloud account that is no longer active. With
// account "B" active, the key "icloud.A.x" lacks the prefix "icloud.B." and throws `inactive`.
void ConnectionSecrets::requireWritableKey(const std::string& key) {
    if (!key.starts_with(kCloudPrefix)) return;
    // The closing dot makes the whole account name count: without it, active account "A" would
    // also accept keys of "AB". When no account is active, "-" takes its place in the prefix.
    const std::string activePrefix =
        std::string(kCloudPrefix) + AccountConnectionRecord::activeCloudAccount().value_or("-") + ".";
    if (!key.starts_with(activePrefix)) throw SyncCredentialError::inactive();
}

// Finds a text that tells which account the stored credentials belong to. The service's own ID
// comes first and the e-mail address is used only when that ID is blank. The result is read from
// the stored record, so a connection without one has no identity.
std::optional<std::string> ConnectionSecrets::accountIdentity(const AccountConnectionRecord& connection) {
    const std::string& service = connection.providerRaw;
    if (service == "codex") {
        if (const auto record = codexCredentials(connection)) return firstIdentity({record->accountID, record->email});
    } else if (service == "claude") {
        if (const auto record = claudeCredentials(connection)) return firstIdentity({record->accountID, record->email});
    } else if (service == "grok") {
        if (const auto record = grokCredentials(connection)) return firstIdentity({record->userID, record->email});
    } else if (service == "cursor") {
        if (const auto record = loadCursorCredentials(connection.oauthCredentialKey()))
            return firstIdentity({record->userID});
    } else if (service == "antigravity") {
        if (const auto record = loadAntigravityCredentials(connection.oauthCredentialKey())) {
            if (auto email = firstIdentity({record->email})) return lowercasedAddress(*email);
        }
    } else if (service == "musecode") {
        if (const auto record = loadMuseCodeCredentials(connection.oauthCredentialKey())) {
            // Both fields are optional in this record. A blank account ID does not end the search
            // but falls through to the e-mail address.
            if (record->accountID) {
                if (auto account = firstIdentity({*record->accountID})) return account;
            }
            if (record->email) {
                if (auto email = firstIdentity({*record->email})) return lowercasedAddress(*email);
            }
        }
    }
    // Reached for services with no branch above, such as kimi or glm, as well as for a missing
    // record or one with only blank fields.
    return std::nullopt;
}

// Prefers the token inside a full record and falls back to a bare one. A flagged connection looks
// only at the single-account entries, any other only at its own two keys. The token is not checked
// for blankness, so callers do that themselves.
std::optional<std::string> ConnectionSecrets::codexAccessToken(const AccountConnectionRecord& connection) {
    if (connection.usesLegacyCredentials) {
        if (const auto record = CodexCredentialProvider::legacyCredentials()) return record->accessToken;
        return legacyChatGPTAccessToken();
    }
    if (const auto record = loadCodexCredentials(connection.oauthCredentialKey())) return record->accessToken;
    auto bytes = readKeychainItem(kKeychainService, connection.tokenCredentialKey(), kKeychainAccessGroup);
    // Bytes that are not valid UTF-8 count as no token, since callers treat the result as text.
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

// Judges by the stored data alone, so true does not mean that the service will accept the
// credentials. For Claude, Grok, Kimi and Cursor a loaded record is enough; the other services
// also have their token or key examined.
bool ConnectionSecrets::hasUsableCredentials(const AccountConnectionRecord& connection) {
    const std::string& service = connection.providerRaw;
    const std::string key = connection.oauthCredentialKey();
    if (service == "codex") {
        const auto token = codexAccessToken(connection);
        // A token made only of whitespace counts as missing.
        return token && !trimWhitespaceAndNewlines(*token).empty();
    }
    if (service == "claude") return claudeCredentials(connection).has_value();
    if (service == "grok") return grokCredentials(connection).has_value();
    if (service == "kimi") return kimiCredentials(connection).has_value();
    if (service == "cursor") return loadCursorCredentials(key).has_value();
    if (service == "antigravity") {
        const auto record = loadAntigravityCredentials(key);
        // The refresh token decides here; a record that holds only an access token is not usable.
        return record && !record->refreshToken.empty();
    }
    if (service == "musecode") {
        const auto record = loadMuseCodeCredentials(key);
        return record && isMuseCodeToken(record->accessToken);
    }
    if (service == "glm") {
        const auto record = loadGLMCredentials(key);
        return record && isValidAPIKeySyntax(record->apiKey);
    }
    if (service == "deepseek") {
        const auto record = loadDeepSeekCredentials(key);
        return record && isValidAPIKeySyntax(record->apiKey);
    }
    if (service == "minimax") {
        const auto record = loadMiniMaxCredentials(key);
        // A well-formed key is still refused when it has the pay-as-you-go prefix.
        return record && isPlainKey(record->apiKey) &&
               !record->apiKey.starts_with(endpoints::kMiniMaxPayAsYouGoKeyPrefix);
    }
    if (service == "qoder") {
        const auto record = loadQoderCredentials(key);
        return record && isPlainKey(record->personalAccessToken);
    }
    if (service == "opencodego") {
        const auto record = loadOpenCodeGoCredentials(key);
        return record && isPlainKey(record->apiKey);
    }
    if (service == "commandcode") {
        const auto record = loadCommandCodeCredentials(key);
        return record && isPlainKey(record->apiKey);
    }
    return false;
}

// Copies the credentials of a connection to the keys it will have under `cloudAccount` and returns
// the changed record. It stores neither that record nor deletes the old items, so the caller can
// drop the old ones once the copy is kept. Any service without credentials to copy throws
// `unavailable`.
AccountConnectionRecord ConnectionSecrets::migrateLegacyCredentials(const AccountConnectionRecord& connection,
                                                                    const std::string& cloudAccount) {
    AccountConnectionRecord copy = connection;
    // Asked of the original connection, because the copy's keys hold nothing yet. An identity that
    // is already known is kept.
    if (!connection.identityKey()) copy.accountIdentity = accountIdentity(connection);
    // The account and the flag are set before the writes below, which ask the copy for its target
    // keys.
    copy.cloudAccount = cloudAccount;
    copy.usesLegacyCredentials = false;

    const std::string& service = connection.providerRaw;
    if (service == "codex") {
        if (const auto record = codexCredentials(connection)) {
            writeRecord(*record, copy.oauthCredentialKey());
        } else {
            // With no full record, the bare token is moved instead and stays a bare token: it goes
            // under the token key, where codexAccessToken looks second.
            const auto token = codexAccessToken(connection);
            if (!token || token->empty()) throw SyncCredentialError::unavailable();
            writeKeychainItem(*token, kKeychainService, copy.tokenCredentialKey(), kKeychainAccessGroup);
        }
    } else if (service == "claude") {
        copyRecord(claudeCredentials(connection), copy);
    } else if (service == "grok") {
        copyRecord(grokCredentials(connection), copy);
    } else if (service == "kimi") {
        copyRecord(kimiCredentials(connection), copy);
    } else if (service == "cursor") {
        // From here on the services have no single-account item, so the source is the connection's
        // own key even if the flag is set.
        copyOwnRecord<CursorCredentials>(connection, copy);
    } else if (service == "antigravity") {
        copyOwnRecord<AntigravityCredentials>(connection, copy);
    } else if (service == "musecode") {
        copyOwnRecord<MuseCodeCredentials>(connection, copy);
    } else if (service == "glm") {
        copyOwnRecord<GLMCredentials>(connection, copy);
    } else if (service == "minimax") {
        copyOwnRecord<MiniMaxCredentials>(connection, copy);
    } else if (service == "qoder") {
        copyOwnRecord<QoderCredentials>(connection, copy);
    } else if (service == "deepseek") {
        copyOwnRecord<DeepSeekCredentials>(connection, copy);
    } else if (service == "opencodego") {
        copyOwnRecord<OpenCodeGoCredentials>(connection, copy);
    } else if (service == "commandcode") {
        copyOwnRecord<CommandCodeCredentials>(connection, copy);
    } else {
        // An unknown service must not return normally, or the caller would hold a migrated
        // connection with no credentials behind it.
        throw SyncCredentialError::unavailable();
    }
    return copy;
}

// Removes what the connection's flag points to and leaves the other form alone: a flagged
// connection loses the single-account entries, any other its own two keys.
void ConnectionSecrets::deleteCredentials(const AccountConnectionRecord& connection) {
    const std::string& service = connection.providerRaw;
    if (connection.usesLegacyCredentials) {
        if (service == "codex") {
            // The legacy Codex login is spread over a record, a bare token and an account ID. All
            // three are cleared, since codexAccessToken would still find the bare token after the
            // record is gone.
            deleteKeychainItem(kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
            saveLegacyChatGPTAccessToken("");  // deletes the bare token and reloads the widget
            saveLegacyChatGPTAccountID("");
            return;
        }
        const char* account = service == "claude" ? kLegacyClaudeCredentialsAccount
                              : service == "grok" ? kLegacyGrokCredentialsAccount
                              : service == "kimi" ? kLegacyKimiCredentialsAccount
                                                  : nullptr;
        // A flagged connection of a service that never had single-account items owns nothing.
        if (!account) return;
        deleteKeychainItem(kKeychainService, account, kKeychainAccessGroup);
        WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
        return;
    }
    // Both keys are deleted whatever the service, because a Codex connection may hold a full
    // record, a bare token or both.
    deleteKeychainItem(kKeychainService, connection.oauthCredentialKey(), kKeychainAccessGroup);
    deleteKeychainItem(kKeychainService, connection.tokenCredentialKey(), kKeychainAccessGroup);
}

// Replaces the stored record only while it still equals `previous`, the one the update was made
// from. If the caller read A and made B, but C is stored by now, C stays and B is dropped without
// an error.
void ConnectionSecrets::updateQoderCredentials(const QoderCredentials& updated, const QoderCredentials& previous,
                                               const AccountConnectionRecord& connection) {
    // Nothing changed, so neither a read nor a write is needed.
    if (updated == previous) return;
    const std::string key = connection.oauthCredentialKey();
    const auto stored = loadQoderCredentials(key);
    // Another writer (a reconnect, the widget host) changed or removed it meanwhile: theirs wins.
    if (!stored || !(*stored == previous)) return;
    saveCredential(updated, key);
}

// The device ID in the credential record wins. Only a flagged connection without a record falls
// back to the legacy ID; any other gets an empty string, which callers must expect.
std::string ConnectionSecrets::kimiDeviceID(const AccountConnectionRecord& connection) {
    if (const auto record = kimiCredentials(connection)) return record->deviceID;
    if (connection.usesLegacyCredentials) return KimiCredentialProvider::legacyDeviceID();
    return {};
}

bool ConnectionSecrets::containsWhitespaceOrControlCharacters(std::string_view text) {
    // The namespace qualifier is needed: without it the name would resolve to this member and call
    // itself forever.
    return tallimo::containsWhitespaceOrControlCharacters(text);
}

bool ConnectionSecrets::containsWhitespaceOrControlCharactersThrowing(std::string_view text) {
    return containsWhitespaceOrControlCharacters(text);
}

// Must agree with the legacy helpers above, with the copyRecord branches of the migration and with
// the accounts that deleteCredentials picks. A service missing here has its flag ignored when
// credentials() reads.
bool ConnectionSecrets::hasLegacyItems(std::string_view providerRaw) {
    return providerRaw == "codex" || providerRaw == "claude" || providerRaw == "grok" || providerRaw == "kimi";
}

}  // namespace tallimo
