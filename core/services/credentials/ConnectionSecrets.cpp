/*
 * Reads, judges, copies, saves and deletes the stored credentials of a connection. The
 * connection's raw service name is turned into an enumerator, which indexes a table of three
 * functions per service: account identity, usability test and copy. Identity, usability and
 * migration go through that table, while deletion, the Qoder update and the Kimi device identifier
 * take their own paths. Codex may hold either a full record or a bare token under a second key, so
 * its token lookup, copy and deletion deal with both.
 */
#include "core/services/credentials/ConnectionSecrets.h"

#include <functional>
#include <iterator>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/GrokCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/APIKeySyntax.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

namespace {

// The active cloud account and a dot follow this prefix in the keys that may be saved or queried;
// a key without the prefix passes those checks untouched.
constexpr std::string_view kCloudPrefix = "icloud.";

// The record of a connection: the single-account item for a flagged connection of a service that
// had one, the connection's own ".oauth" item otherwise.
template <class Record>
std::optional<Record> credentials(const AccountConnectionRecord& connection,
                                  const std::function<std::optional<Record>()>& legacyReader) {
    // The flag settles the source: when the legacy reader finds nothing, the connection's own key
    // is not tried as a second choice.
    if (connection.usesLegacyCredentials && legacyReader) return legacyReader();
    return ConnectionSecrets::loadDecodable<Record>(connection.oauthCredentialKey());
}

// The record stored under the connection's own key (services that never had single-account items).
template <class Record>
std::optional<Record> ownCredentials(const AccountConnectionRecord& connection) {
    // The legacy flag is not consulted, so even a flagged connection of such a service reads its
    // own item.
    return ConnectionSecrets::loadDecodable<Record>(connection.oauthCredentialKey());
}

// This reader and the three after it differ in record type and legacy reader alone. Going through
// them, rather than loading by key, is what makes identity, usability and copying honour the
// legacy flag in the same way.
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
    // The order of the candidates is their priority. For {"  ", " ab "} the first trims to nothing
    // and is skipped, and the result is "ab". The result is a string of its own, so it stays valid
    // after the record behind the views is gone.
    for (const auto candidate : candidates) {
        std::string trimmed = trimWhitespaceAndNewlines(candidate);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

// E-mail addresses compare without regard to case; a fixed locale keeps the mapping the same for
// every user (no Turkish dotless i).
std::string lowercasedAddress(std::string_view text) { return lowercased(text, "en_US_POSIX"); }

bool isPlainKey(std::string_view key) {
    // The empty check is needed because the character test gives false for empty text, which would
    // let a missing key pass.
    return !key.empty() && !ConnectionSecrets::containsWhitespaceOrControlCharacters(key);
}

// The service's four-character prefix and at least one character after it, all of them plain.
bool isMuseCodeToken(std::string_view token) {
    // The length is counted in code points, not bytes: the bare prefix has 4 and fails, while the
    // prefix plus one accented letter has 5 and passes, however many bytes that letter takes.
    return token.starts_with(endpoints::kMuseCodeTokenPrefix) && utf8ToCodePoints(token).size() >= 5 &&
           !ConnectionSecrets::containsWhitespaceOrControlCharacters(token);
}

template <class Record>
void writeRecord(const Record& record, const std::string& key) {
    // Encoding comes before the write, so a record that fails to encode throws with the target
    // item untouched. Unlike saveCredential, this does not call requireWritableKey; the copy
    // functions built on it make no active-library check of their own.
    const std::string bytes = record.encoded();
    writeKeychainItem(bytes, kKeychainService, key, kKeychainAccessGroup);
}

// Copies the record stored under the connection's own key, as stored.
template <class Record>
void copyOwnRecord(const AccountConnectionRecord& from, const AccountConnectionRecord& to) {
    // The record is decoded and encoded again, not passed on as raw bytes, so an item that does
    // not decode counts as unavailable and nothing is written under the new key.
    const auto record = ConnectionSecrets::loadDecodable<Record>(from.oauthCredentialKey());
    if (!record) throw ConnectionSecrets::SyncCredentialError::unavailable();
    writeRecord(*record, to.oauthCredentialKey());
}

template <class Record>
void copyRecord(const std::optional<Record>& record, const AccountConnectionRecord& to) {
    // The caller has already read the record through the flag-aware readers above, so this step
    // needs the target connection alone.
    if (!record) throw ConnectionSecrets::SyncCredentialError::unavailable();
    writeRecord(*record, to.oauthCredentialKey());
}

// --- The credential entry of each service, in the enumeration's order ---

struct CredentialEntry {
    // The provider-side account of the stored credentials (see accountIdentity).
    std::optional<std::string> (*identity)(const AccountConnectionRecord&);
    // True when the stored credentials pass the service's test.
    bool (*usable)(const AccountConnectionRecord&);
    // Copies the stored credentials under the keys of `to`; throws unavailable when there are none.
    void (*copy)(const AccountConnectionRecord& from, const AccountConnectionRecord& to);
};

// With this entry accountIdentity returns nothing even when credentials are stored, so an empty
// identity does not mean that they are missing.
std::optional<std::string> noIdentity(const AccountConnectionRecord&) { return std::nullopt; }

template <class Record>
bool hasOwnRecord(const AccountConnectionRecord& c) {
    // A record that decodes is enough here; none of its fields is examined.
    return ownCredentials<Record>(c).has_value();
}

template <class Record>
bool ownPlainAPIKey(const AccountConnectionRecord& c) {
    // Used where a key needs to be non-empty and free of whitespace and control characters, with
    // no further rule on its form.
    const auto record = ownCredentials<Record>(c);
    return record && isPlainKey(record->apiKey);
}

template <class Record>
bool ownAPIKeyOfValidSyntax(const AccountConnectionRecord& c) {
    // Services with this test leave the form of the key to the shared syntax check instead of
    // isPlainKey.
    const auto record = ownCredentials<Record>(c);
    return record && isValidAPIKeySyntax(record->apiKey);
}

// Copies whichever form the connection holds. A full record goes to the OAuth key and ends the
// copy; a bare token goes to the token key as plain text, not wrapped in a record.
// codexAccessToken looks for the target in the same order, so either form is found again after the
// copy.
void copyCodex(const AccountConnectionRecord& from, const AccountConnectionRecord& to) {
    if (const auto record = codexCredentials(from)) {
        writeRecord(*record, to.oauthCredentialKey());
        return;
    }
    // Reached when there was no record, so the lookup normally falls through to the bare token
    // item, or to the legacy token for a flagged connection.
    const auto token = ConnectionSecrets::codexAccessToken(from);
    if (!token || token->empty()) throw ConnectionSecrets::SyncCredentialError::unavailable();
    writeKeychainItem(*token, kKeychainService, to.tokenCredentialKey(), kKeychainAccessGroup);
}

// Entries are found by the numeric value of the UsageProvider enumerator, so their order must
// match the enumeration. The assertion after the table checks the count alone: two swapped entries
// would still compile, and each service would then be judged and copied by the other's rules. The
// lambdas capture nothing, which lets them convert to plain function pointers.
constexpr CredentialEntry kCredentialEntries[] = {
    // codex
    {[](const AccountConnectionRecord& c) -> std::optional<std::string> {
         // The account identifier wins over the e-mail address, and neither is lower-cased here.
         if (const auto record = codexCredentials(c)) return firstIdentity({record->accountID, record->email});
         return std::nullopt;
     },
     [](const AccountConnectionRecord& c) {
         // Tests the token itself, not the record, so a connection with a bare token alone is
         // usable too. A token made of whitespace is not.
         const auto token = ConnectionSecrets::codexAccessToken(c);
         return token && !trimWhitespaceAndNewlines(*token).empty();
     },
     &copyCodex},
    // claude
    {[](const AccountConnectionRecord& c) -> std::optional<std::string> {
         if (const auto record = claudeCredentials(c)) return firstIdentity({record->accountID, record->email});
         return std::nullopt;
     },
     [](const AccountConnectionRecord& c) { return claudeCredentials(c).has_value(); },
     [](const AccountConnectionRecord& from, const AccountConnectionRecord& to) {
         // Reads through the flag-aware reader; copyOwnRecord would miss the single-account item
         // of a flagged connection.
         copyRecord(claudeCredentials(from), to);
     }},
    // grok
    {[](const AccountConnectionRecord& c) -> std::optional<std::string> {
         if (const auto record = grokCredentials(c)) return firstIdentity({record->userID, record->email});
         return std::nullopt;
     },
     [](const AccountConnectionRecord& c) { return grokCredentials(c).has_value(); },
     [](const AccountConnectionRecord& from, const AccountConnectionRecord& to) {
         copyRecord(grokCredentials(from), to);
     }},
    // antigravity
    {[](const AccountConnectionRecord& c) -> std::optional<std::string> {
         if (const auto record = ownCredentials<AntigravityCredentials>(c)) {
             // Lower-casing makes two spellings that differ only in case yield one identity.
             if (auto email = firstIdentity({record->email})) return lowercasedAddress(*email);
         }
         return std::nullopt;
     },
     [](const AccountConnectionRecord& c) {
         const auto record = ownCredentials<AntigravityCredentials>(c);
         // A record alone is not enough: without a refresh token the connection counts as
         // unusable, whatever else the record holds.
         return record && !record->refreshToken.empty();
     },
     &copyOwnRecord<AntigravityCredentials>},
    // kimi
    {&noIdentity, [](const AccountConnectionRecord& c) { return kimiCredentials(c).has_value(); },
     [](const AccountConnectionRecord& from, const AccountConnectionRecord& to) {
         copyRecord(kimiCredentials(from), to);
     }},
    // cursor
    {[](const AccountConnectionRecord& c) -> std::optional<std::string> {
         if (const auto record = ownCredentials<CursorCredentials>(c)) return firstIdentity({record->userID});
         return std::nullopt;
     },
     &hasOwnRecord<CursorCredentials>, &copyOwnRecord<CursorCredentials>},
    // glm
    {&noIdentity, &ownAPIKeyOfValidSyntax<GLMCredentials>, &copyOwnRecord<GLMCredentials>},
    // minimax
    {&noIdentity,
     [](const AccountConnectionRecord& c) {
         const auto record = ownCredentials<MiniMaxCredentials>(c);
         // A key with the pay-as-you-go prefix is refused even when it is otherwise well formed.
         // The cheap plainness test runs first and also rules out an empty key.
         return record && isPlainKey(record->apiKey) &&
                !record->apiKey.starts_with(endpoints::kMiniMaxPayAsYouGoKeyPrefix);
     },
     &copyOwnRecord<MiniMaxCredentials>},
    // qoder
    {&noIdentity,
     [](const AccountConnectionRecord& c) {
         const auto record = ownCredentials<QoderCredentials>(c);
         return record && isPlainKey(record->personalAccessToken);
     },
     &copyOwnRecord<QoderCredentials>},
    // deepseek
    {&noIdentity, &ownAPIKeyOfValidSyntax<DeepSeekCredentials>, &copyOwnRecord<DeepSeekCredentials>},
    // opencodego
    {&noIdentity, &ownPlainAPIKey<OpenCodeGoCredentials>, &copyOwnRecord<OpenCodeGoCredentials>},
    // musecode
    {[](const AccountConnectionRecord& c) -> std::optional<std::string> {
         if (const auto record = ownCredentials<MuseCodeCredentials>(c)) {
             // Both fields are optional, and a present but blank account identifier falls through
             // to the e-mail address. The identifier keeps its case, while the address is
             // lower-cased.
             if (record->accountID) {
                 if (auto account = firstIdentity({*record->accountID})) return account;
             }
             if (record->email) {
                 if (auto email = firstIdentity({*record->email})) return lowercasedAddress(*email);
             }
         }
         return std::nullopt;
     },
     [](const AccountConnectionRecord& c) {
         const auto record = ownCredentials<MuseCodeCredentials>(c);
         return record && isMuseCodeToken(record->accessToken);
     },
     &copyOwnRecord<MuseCodeCredentials>},
    // commandcode
    {&noIdentity, &ownPlainAPIKey<CommandCodeCredentials>, &copyOwnRecord<CommandCodeCredentials>},
};
static_assert(std::size(kCredentialEntries) == kAllUsageProviders.size(), "one entry per service");

// The entry of the connection's service; nothing for a service this build does not know.
const CredentialEntry* entryOf(const AccountConnectionRecord& connection) {
    // A null result has to be handled by each caller: accountIdentity gives nothing,
    // hasUsableCredentials gives false and migrateLegacyCredentials throws unavailable.
    const auto provider = usageProviderFromRaw(connection.providerRaw);
    return provider ? &kCredentialEntries[static_cast<int>(*provider)] : nullptr;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new case that lacks a text.
std::string ConnectionSecrets::SyncCredentialError::message() const {
    switch (case_) {
        case Case::unavailable:
            return localized("Login credentials are unavailable. Unlock this device and try again.");
        case Case::inactive:
            return localized("The active connection library changed. Refresh to continue.");
    }
    return {};
}

// This loader and the typed ones after it take a finished keyring key and do not look at a
// connection's legacy flag; a caller that needs the flag honoured must choose the source first.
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

void ConnectionSecrets::requireWritableKey(const std::string& key) {
    if (!key.starts_with(kCloudPrefix)) return;
    // The closing dot keeps one account from matching another that begins with the same
    // characters: with "ab" active the prefix is "icloud.ab.", so a key starting "icloud.ab2." is
    // refused.
    const std::string activePrefix =
        std::string(kCloudPrefix) + AccountConnectionRecord::activeCloudAccount().value_or("-") + ".";
    if (!key.starts_with(activePrefix)) throw SyncCredentialError::inactive();
}

std::optional<std::string> ConnectionSecrets::accountIdentity(const AccountConnectionRecord& connection) {
    const auto* entry = entryOf(connection);
    return entry ? entry->identity(connection) : std::nullopt;
}

std::optional<std::string> ConnectionSecrets::codexAccessToken(const AccountConnectionRecord& connection) {
    if (connection.usesLegacyCredentials) {
        // A record ends the search even if its token is empty; the bare token is read when there
        // is no record at all.
        if (const auto record = CodexCredentialProvider::legacyCredentials()) return record->accessToken;
        return legacyChatGPTAccessToken();
    }
    if (const auto record = loadCodexCredentials(connection.oauthCredentialKey())) return record->accessToken;
    auto bytes = readKeychainItem(kKeychainService, connection.tokenCredentialKey(), kKeychainAccessGroup);
    // The item is raw bytes, not encoded JSON, so nothing else would catch damaged content before
    // it is handed out as text.
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

bool ConnectionSecrets::hasUsableCredentials(const AccountConnectionRecord& connection) {
    const auto* entry = entryOf(connection);
    return entry && entry->usable(connection);
}

// Builds the new form of the record first and then copies the credentials to the keys that this
// form yields. The result is returned after the copy has succeeded; if the copy throws, the caller
// keeps the record it passed in.
AccountConnectionRecord ConnectionSecrets::migrateLegacyCredentials(const AccountConnectionRecord& connection,
                                                                    const std::string& cloudAccount) {
    AccountConnectionRecord copy = connection;
    // An identity already on the connection is kept. Otherwise it is derived from the original
    // connection, whose flag still leads to the single-account item.
    if (!connection.identityKey()) copy.accountIdentity = accountIdentity(connection);
    copy.cloudAccount = cloudAccount;
    // Cleared before the copy so that later reads of the returned record use its own keys, not the
    // single-account item.
    copy.usesLegacyCredentials = false;

    const auto* entry = entryOf(connection);
    if (!entry) throw SyncCredentialError::unavailable();
    // The source must be the unchanged connection: its flag selects where the credentials are
    // read, while the altered record supplies the target keys.
    entry->copy(connection, copy);
    return copy;
}

void ConnectionSecrets::deleteCredentials(const AccountConnectionRecord& connection) {
    const std::string& service = connection.providerRaw;
    if (connection.usesLegacyCredentials) {
        // Codex is handled apart because its legacy login spans three things: the record, the bare
        // token and the account identifier. Leaving the bare token behind would let
        // codexAccessToken go on finding a login.
        if (usageProviderFromRaw(service) == UsageProvider::codex) {
            deleteKeychainItem(kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
            saveLegacyChatGPTAccessToken("");  // deletes the bare token and reloads the widget
            saveLegacyChatGPTAccountID("");
            return;
        }
        const auto provider = usageProviderFromRaw(service);
        const auto account = provider ? legacyCredentialsAccount(*provider) : std::nullopt;
        // A flagged connection of a service that never had single-account items owns nothing.
        if (!account) return;
        deleteKeychainItem(kKeychainService, std::string(*account), kKeychainAccessGroup);
        // The explicit reload is needed here because this path makes no call to the Codex token
        // setter, which does it in the branch above.
        WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
        return;
    }
    // Both keys are deleted for every service, without looking the service up, so items of an
    // unknown service are removed as well.
    deleteKeychainItem(kKeychainService, connection.oauthCredentialKey(), kKeychainAccessGroup);
    deleteKeychainItem(kKeychainService, connection.tokenCredentialKey(), kKeychainAccessGroup);
}

// A compare-then-save for renewed credentials. If the caller read A and renewed it to B, B is
// saved while the keyring still holds A; if it holds C by now, or nothing, B is dropped. An item
// deleted in the meantime is therefore not brought back.
void ConnectionSecrets::updateQoderCredentials(const QoderCredentials& updated, const QoderCredentials& previous,
                                               const AccountConnectionRecord& connection) {
    if (updated == previous) return;
    const std::string key = connection.oauthCredentialKey();
    // What the keyring holds now, never what this refresh read before.
    const KeychainReadScope::Fresh fresh;
    const auto stored = loadQoderCredentials(key);
    // Another writer (a reconnect, the widget host) changed or removed it meanwhile: theirs wins.
    if (!stored || !(*stored == previous)) return;
    // Goes through the saver, so a key of an inactive cloud library still throws here.
    saveCredential(updated, key);
}

std::string ConnectionSecrets::kimiDeviceID(const AccountConnectionRecord& connection) {
    // A stored record decides even when its identifier is empty; the separate legacy identifier is
    // used for a flagged connection without a record.
    if (const auto record = kimiCredentials(connection)) return record->deviceID;
    if (connection.usesLegacyCredentials) return KimiCredentialProvider::legacyDeviceID();
    return {};
}

bool ConnectionSecrets::containsWhitespaceOrControlCharacters(std::string_view text) {
    // The namespace qualifier is required: the unqualified name would find this member and call
    // itself without end.
    return tallimo::containsWhitespaceOrControlCharacters(text);
}

bool ConnectionSecrets::containsWhitespaceOrControlCharactersThrowing(std::string_view text) {
    return containsWhitespaceOrControlCharacters(text);
}

// Plans reads without doing any. A Codex connection can contribute two queries and other known
// services one; unknown services and flagged connections contribute none. The result follows the
// order of the connections, and repeated connections are not merged.
std::vector<KeychainQuery> ConnectionSecrets::refreshQueries(const std::vector<AccountConnectionRecord>& connections) {
    const std::string activePrefix =
        std::string(kCloudPrefix) + AccountConnectionRecord::activeCloudAccount().value_or("-") + ".";
    std::vector<KeychainQuery> queries;
    const auto add = [&](std::string account) {
        // Worked out before the account string is moved into the query, since the moved-from
        // string could no longer be tested.
        const bool cloud = account.starts_with(kCloudPrefix);
        if (cloud && !account.starts_with(activePrefix)) return;
        queries.push_back(KeychainQuery{kKeychainService, std::move(account), kKeychainAccessGroup, cloud});
    };
    for (const auto& connection : connections) {
        const auto provider = usageProviderFromRaw(connection.providerRaw);
        if (!provider || connection.usesLegacyCredentials) continue;
        add(connection.oauthCredentialKey());
        // Both Codex keys are queried because it is not known at this point which form is stored.
        if (*provider == UsageProvider::codex) add(connection.tokenCredentialKey());
    }
    return queries;
}

bool ConnectionSecrets::hasLegacyItems(std::string_view providerRaw) {
    const auto provider = usageProviderFromRaw(providerRaw);
    // The qualifier selects the free function, which the member of the same name would otherwise
    // hide.
    return provider && tallimo::hasLegacyItems(*provider);
}

}  // namespace tallimo
