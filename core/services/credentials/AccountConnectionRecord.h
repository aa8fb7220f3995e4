#pragma once
// One connected account of one outside service, and the connection library: the ordered list of
// every record, kept as one JSON value in the shared preferences suite that the app and the widget
// host both read. Compiled into both deliverables.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/platform/SharedText.h"
#include "core/platform/Uuid.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

class PreferencesSuite;
struct PreferenceValue;

/// The library key while no cloud library is active.
inline constexpr const char* kLocalLibraryKey = "accountConnections";
/// Appended to a library key to name the place where unreadable stored bytes are kept aside.
inline constexpr const char* kUnreadableLibraryBackupSuffix = ".unreadable-backup";

struct AccountConnectionRecord {
    Uuid id;
    std::string providerRaw;
    SharedText name;
    Date createdAt;
    bool usesLegacyCredentials = false;
    std::optional<std::string> cloudAccount;
    std::optional<std::string> accountIdentity;

    bool operator==(const AccountConnectionRecord&) const = default;

    /// A local connection that reads the single-account item of `provider`, as the legacy migration
    /// makes them: one such connection per item, or the same account shows twice.
    bool readsLegacyItemOf(std::string_view provider) const {
        return usesLegacyCredentials && !cloudAccount && providerRaw == provider;
    }

    /// ["icloud." + cloudAccount + "."] + "connection." + lower-case id + "." + suffix.
    std::string credentialKey(std::string_view suffix) const;
    /// Keychain account of the connection's JSON credential record (base + ".oauth").
    std::string oauthCredentialKey() const;
    /// Keychain account of a bare access token (base + ".token").
    std::string tokenCredentialKey() const;
    /// Prefix of the connection's exported values in the shared suite (base + ".").
    std::string credentialKeyPrefix() const;
    /// providerRaw + U+0000 + the trimmed identity; nothing when the identity is absent or blank.
    std::optional<std::string> identityKey() const;
    /// A copy without the name, which no credential check reads: a name may be long, and a cleared
    /// copy would keep its room.
    AccountConnectionRecord withoutName() const;

    /// True exactly for the thirteen service raw values (case-sensitive).
    static bool isSupportedProvider(std::string_view raw);
    /// The string under "icloud.activeAccount" in the shared suite; nothing when unopenable or absent.
    static std::optional<std::string> activeCloudAccount();
    /// "icloud." + active cloud account + ".connections", or "accountConnections" when none is active.
    static std::string libraryDefaultsKey();
    /// The library stored under `key` in `suite`, decoded once: empty when nothing is stored there,
    /// nothing when the stored bytes do not decode (logged).
    static std::optional<std::vector<AccountConnectionRecord>> readLibrary(const PreferencesSuite& suite,
                                                                           const std::string& key);
    /// The library stored under `key`; empty when the suite, the value or its decoding fails.
    static std::vector<AccountConnectionRecord> loadLibrary(const std::string& key);
    /// The store of a library value under `key` inside a transaction of `suite`, for the stores
    /// that own the library: stored bytes that do not decode are first kept aside under
    /// key + ".unreadable-backup" (a suffixed key when that one holds other bytes); false when a
    /// write failed.
    static bool writeLibrary(PreferencesSuite& suite, const std::string& key,
                             const std::optional<PreferenceValue>& value);
    /// The user-facing name of a service raw value; unknown values get each word capitalised.
    static std::string providerDisplayName(std::string_view raw);
    /// The name for a new connection of `provider` beside `existing` (see the naming rule).
    static std::string uniqueName(std::string_view provider, const std::string& baseName,
                                  const std::vector<AccountConnectionRecord>& existing);

    /// The JSON object of this record (absent optionals are not written).
    Json toJson() const;
    /// Decodes one record; throws JsonDecodeError when a required key is missing or mistyped.
    static AccountConnectionRecord fromJson(const JsonReader& reader);
    /// Decodes stored library bytes (a JSON array of records); nothing when any part fails.
    static std::optional<std::vector<AccountConnectionRecord>> decodeLibrary(std::string_view bytes);
    /// Compact UTF-8 JSON of the list; nothing when a value cannot be encoded (a non-finite date).
    /// Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
    static std::optional<std::string> encodeLibrary(const std::vector<AccountConnectionRecord>& records);
    /// About the length of the record's JSON (more when its text needs no escapes), to make room
    /// for a text of many records at once.
    static std::size_t encodedSizeHint(const AccountConnectionRecord& record);
    /// The same for records held elsewhere, so a caller need not copy them first.
    static std::optional<std::string> encodeLibrary(const std::vector<const AccountConnectionRecord*>& records);

    /// The shared-suite flag set once the single-account items have been turned into records.
    static constexpr const char* kLegacyMigrationFlagKey = "accountConnectionsMigrated";
    /// The container file whose flock serialises the migration between the app and the widget host.
    static constexpr const char* kLegacyMigrationLockFileName = "connection-migration.lock";
    struct LegacyMigrationResult {
        bool alreadyMigrated = false;
        std::vector<AccountConnectionRecord> records;
        /// The keyring gave no answer for an item: nothing was handed to `save`.
        bool unanswered = false;
    };
    /// Whether the single-account item of a service ("codex", "claude", "grok", "kimi") holds a
    /// usable credential. The application's test (the default) looks for a decodable record (Codex:
    /// a non-empty bare token first); the widget host passes its own.
    using LegacyCredentialTest = std::function<bool(std::string_view providerRaw)>;
    /// Once per app group (flag in `sharedSuite`, read under the migration lock): makes one legacy
    /// record per service whose single-account item holds a usable credential, in the order Codex,
    /// Claude, Grok, Kimi, and hands the list (possibly empty) to `save`, still under the lock. The
    /// migration writes nothing itself: `save`, the library's owner, stores the flag in the same
    /// transaction as a library that holds the records (or the flag alone when the list is empty),
    /// so the flag never lands without them; one that stores nothing leaves the migration to a later
    /// run. A keyring that gives no answer for an item (locked, its unlock prompt dismissed) decides
    /// nothing: `save` is not called and a later run asks again. Without a suite the flag cannot be
    /// read, so every call repeats the work. Never fails.
    static LegacyMigrationResult migrateLegacyConnectionsIfNeeded(
        const std::shared_ptr<PreferencesSuite>& sharedSuite,
        const std::function<void(const std::vector<AccountConnectionRecord>&)>& save,
        const LegacyCredentialTest& hasLegacyCredential = {});
    /// The application's existence test of migrateLegacyConnectionsIfNeeded.
    static bool hasUsableLegacyCredential(std::string_view providerRaw);
};

}  // namespace tallimo

template <>
struct std::hash<tallimo::AccountConnectionRecord> {
    std::size_t operator()(const tallimo::AccountConnectionRecord& record) const noexcept;
};
