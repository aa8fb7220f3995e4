#pragma once
// Everything about the stored credentials of one connection: the typed loaders, the one saver, the
// provider-side identity, the usability rules, the copy into a cloud library's namespace, deletion,
// the Qoder compare-then-save, the Kimi device identifier and the key character check. No state:
// every call reads the keyring, or what a KeychainReadScope of the caller's thread holds of it.
// Compiled into both deliverables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/Keychain.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/antigravity/AntigravityCredentials.h"
#include "core/services/providers/claude/ClaudeCredentials.h"
#include "core/services/providers/codex/CodexCredentials.h"
#include "core/services/providers/commandcode/CommandCodeCredentials.h"
#include "core/services/providers/cursor/CursorCredentials.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"
#include "core/services/providers/glm/GLMCredentials.h"
#include "core/services/providers/grok/GrokCredentials.h"
#include "core/services/providers/kimi/KimiCredentials.h"
#include "core/services/providers/minimax/MiniMaxCredentials.h"
#include "core/services/providers/musecode/MuseCodeCredentials.h"
#include "core/services/providers/opencodego/OpenCodeGoCredentials.h"
#include "core/services/providers/qoder/QoderCredentials.h"

namespace tallimo {

class ConnectionSecrets {
public:
    /// Why credentials could not be copied or saved.
    class SyncCredentialError : public Error {
    public:
        enum class Case {
            unavailable,  // the credentials to copy cannot be found
            inactive,     // a key of a cloud library that is not the active one
        };
        explicit SyncCredentialError(Case kind) : case_(kind) {}
        static SyncCredentialError unavailable() { return SyncCredentialError(Case::unavailable); }
        static SyncCredentialError inactive() { return SyncCredentialError(Case::inactive); }
        Case kind() const { return case_; }
        std::string message() const override;
        bool operator==(const SyncCredentialError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    /// The record of type `Record` stored under `account`; nothing when the item is missing,
    /// unreadable, of an inactive cloud library, or does not decode.
    template <class Record>
    static std::optional<Record> loadDecodable(const std::string& account) {
        const auto bytes = readKeychainItem(kKeychainService, account, kKeychainAccessGroup);
        if (!bytes) return std::nullopt;
        return Record::decoded(*bytes);
    }

    static std::optional<CodexCredentials> loadCodexCredentials(const std::string& account);
    static std::optional<ClaudeCredentials> loadClaudeCredentials(const std::string& account);
    static std::optional<GrokCredentials> loadGrokCredentials(const std::string& account);
    static std::optional<KimiCredentials> loadKimiCredentials(const std::string& account);
    static std::optional<CursorCredentials> loadCursorCredentials(const std::string& account);
    static std::optional<AntigravityCredentials> loadAntigravityCredentials(const std::string& account);
    static std::optional<MuseCodeCredentials> loadMuseCodeCredentials(const std::string& account);
    static std::optional<GLMCredentials> loadGLMCredentials(const std::string& account);
    static std::optional<MiniMaxCredentials> loadMiniMaxCredentials(const std::string& account);
    static std::optional<QoderCredentials> loadQoderCredentials(const std::string& account);
    static std::optional<DeepSeekCredentials> loadDeepSeekCredentials(const std::string& account);
    static std::optional<OpenCodeGoCredentials> loadOpenCodeGoCredentials(const std::string& account);
    static std::optional<CommandCodeCredentials> loadCommandCodeCredentials(const std::string& account);

    /// Stores `record` (its JSON) as the keyring item `key`. A key of a cloud library other than the
    /// active one (any "icloud." key while no cloud library is active) throws inactive and writes
    /// nothing; encoding and keyring errors are rethrown unchanged.
    template <class Record>
    static void saveCredential(const Record& record, const std::string& key) {
        requireWritableKey(key);
        const std::string bytes = record.encoded();
        writeKeychainItem(bytes, kKeychainService, key, kKeychainAccessGroup);
    }
    /// Throws inactive when `key` lies in the namespace of a cloud library that is not active.
    static void requireWritableKey(const std::string& key);

    /// The provider-side account of the connection's credentials (trimmed; Antigravity and Muse
    /// Code e-mail addresses lower-cased); nothing without credentials or a non-blank candidate.
    static std::optional<std::string> accountIdentity(const AccountConnectionRecord& connection);
    /// The Codex access token: the record's, else the bare token item (legacy: the legacy items).
    static std::optional<std::string> codexAccessToken(const AccountConnectionRecord& connection);
    /// True when the connection's credentials are stored and pass its service's test.
    static bool hasUsableCredentials(const AccountConnectionRecord& connection);
    /// Copies the connection's credentials under the keys of the same connection in the cloud
    /// library of `cloudAccount` and returns that form of the record. Throws unavailable when there is
    /// nothing to copy; encoding and keyring errors unchanged. The original items stay as they are.
    static AccountConnectionRecord migrateLegacyCredentials(const AccountConnectionRecord& connection,
                                                            const std::string& cloudAccount);
    /// Deletes the connection's items (legacy connections of the four legacy services: their
    /// single-account items). Never fails.
    static void deleteCredentials(const AccountConnectionRecord& connection);
    /// Saves `updated` only when it differs from `previous` and the stored record still equals
    /// `previous` (nobody else changed or removed it meanwhile). Throws what the saver throws.
    static void updateQoderCredentials(const QoderCredentials& updated, const QoderCredentials& previous,
                                       const AccountConnectionRecord& connection);
    /// The device identifier of a Kimi connection, as stored (possibly empty).
    static std::string kimiDeviceID(const AccountConnectionRecord& connection);

    /// True at the first Unicode scalar of category Zs, Zl, Zp, Cc or Cf. Empty text gives false.
    static bool containsWhitespaceOrControlCharacters(std::string_view text);
    /// The same test for callers that expect an operation that may fail; it never does.
    static bool containsWhitespaceOrControlCharactersThrowing(std::string_view text);

    /// The keyring items a refresh of `connections` reads, as readKeychainItem asks for them: each
    /// connection's own record, and a Codex connection's bare token. Single-account items are left
    /// to their own reads, and so are the items of a cloud library not active here, which are never
    /// read. For a KeychainBatch.
    static std::vector<KeychainQuery> refreshQueries(const std::vector<AccountConnectionRecord>& connections);

    /// True for the four services whose earliest versions kept single-account items.
    static bool hasLegacyItems(std::string_view providerRaw);
};

}  // namespace tallimo
