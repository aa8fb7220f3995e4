#include "core/services/credentials/AccountConnectionRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "core/platform/Keychain.h"
#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/GrokCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

namespace {

const Logger& libraryLog() {
    static const Logger log("ConnectionLibrary");
    return log;
}

bool isTaken(const std::vector<AccountConnectionRecord>& records, const std::string& name) {
    return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.name == name; });
}

// Keeps a stored library value that does not load aside before it is replaced, so a record that
// one version or a damaged write made unreadable never silently takes the user's whole list with it.
// Returns false when the copy could not be written (the save must not go ahead then).
bool keepUnreadableValueAside(PreferencesSuite& suite, const std::string& key) {
    const auto read = suite.storedValue(key);
    // A failed read is not "nothing stored": replacing what could not be read might lose it.
    if (!read) return false;
    const auto& stored = *read;
    if (!stored) return true;
    if (const auto* data = std::get_if<PreferenceValue::Data>(&stored->value)) {
        // Record by record, none kept: a large library is not held a second time as records.
        try {
            parseJsonArrayElements(data->bytes,
                                   [](const Json& element) { AccountConnectionRecord::fromJson(JsonReader(element)); });
            return true;
        } catch (const std::exception&) {
        }
    }

    const std::string backupBase = key + kUnreadableLibraryBackupSuffix;
    for (const auto& existing : suite.keys()) {
        const bool isBackup = existing == backupBase || existing.starts_with(backupBase + ".");
        if (isBackup && suite.value(existing) == stored) return true;  // already kept
    }

    std::string backupKey = backupBase;
    if (suite.value(backupKey)) {
        // The first backup holds other bytes: never overwrite it, add the time of this one.
        const auto unixSeconds = static_cast<std::int64_t>(SystemClock::shared().now().unixSeconds());
        backupKey = backupBase + "." + std::to_string(unixSeconds);
        for (int n = 2; suite.value(backupKey); ++n)
            backupKey = backupBase + "." + std::to_string(unixSeconds) + "-" + std::to_string(n);
    }
    if (!suite.set(backupKey, *stored)) return false;
    libraryLog().error("The stored connection library could not be read; kept it aside under the library key + {}",
                       Public(backupKey.substr(key.size())));
    return true;
}

}  // namespace

std::string AccountConnectionRecord::credentialKey(std::string_view suffix) const {
    std::string key;
    if (cloudAccount) key = "icloud." + *cloudAccount + ".";
    key += "connection.";
    key += id.lowercaseString();
    key += ".";
    key += suffix;
    return key;
}

std::string AccountConnectionRecord::oauthCredentialKey() const { return credentialKey("oauth"); }

std::string AccountConnectionRecord::tokenCredentialKey() const { return credentialKey("token"); }

std::string AccountConnectionRecord::credentialKeyPrefix() const { return credentialKey(""); }

AccountConnectionRecord AccountConnectionRecord::withoutName() const {
    AccountConnectionRecord copy;
    copy.id = id;
    copy.providerRaw = providerRaw;
    copy.createdAt = createdAt;
    copy.usesLegacyCredentials = usesLegacyCredentials;
    copy.cloudAccount = cloudAccount;
    copy.accountIdentity = accountIdentity;
    return copy;
}

std::optional<std::string> AccountConnectionRecord::identityKey() const {
    if (!accountIdentity) return std::nullopt;
    const std::string trimmed = trimWhitespaceAndNewlines(*accountIdentity);
    if (trimmed.empty()) return std::nullopt;
    std::string key = providerRaw;
    key.push_back('\0');
    key += trimmed;
    return key;
}

bool AccountConnectionRecord::isSupportedProvider(std::string_view raw) {
    return usageProviderFromRaw(raw).has_value();
}

std::optional<std::string> AccountConnectionRecord::activeCloudAccount() { return tallimo::activeCloudAccount(); }

std::string AccountConnectionRecord::libraryDefaultsKey() {
    if (const auto account = activeCloudAccount()) return "icloud." + *account + ".connections";
    return kLocalLibraryKey;
}

std::optional<std::vector<AccountConnectionRecord>> AccountConnectionRecord::readLibrary(const PreferencesSuite& suite,
                                                                                         const std::string& key) {
    // Shared, not copied, while a save of it is on its way.
    const auto bytes = suite.sharedData(key);
    if (!bytes) return std::vector<AccountConnectionRecord>{};
    auto library = decodeLibrary(*bytes);
    // Said now, not only when the next save keeps the unreadable bytes aside.
    if (!library) libraryLog().error("The stored connection library could not be decoded; showing no connections");
    return library;
}

std::vector<AccountConnectionRecord> AccountConnectionRecord::loadLibrary(const std::string& key) {
    const auto suite = PreferencesSuite::shared();
    if (!suite) {
        libraryLog().error("The connection library could not be read: the preferences are unavailable");
        return {};
    }
    return readLibrary(*suite, key).value_or(std::vector<AccountConnectionRecord>{});
}

bool AccountConnectionRecord::writeLibrary(PreferencesSuite& suite, const std::string& key,
                                           const std::optional<PreferenceValue>& value) {
    if (!value) return suite.remove(key);
    if (!keepUnreadableValueAside(suite, key)) return false;
    // Written from the value as it is: a large library goes into its row in place, not copied first.
    if (const auto* data = std::get_if<PreferenceValue::Data>(&value->value)) {
        return suite.setDataStreamed(key, data->bytes.size(),
                                     [data](const PreferencesSuite::DataSink& sink) { sink(data->bytes); });
    }
    return suite.set(key, *value);
}

std::string AccountConnectionRecord::providerDisplayName(std::string_view raw) {
    if (const auto provider = usageProviderFromRaw(raw)) return displayName(*provider);
    return capitalizedWords(raw, currentLocale());
}

std::string AccountConnectionRecord::uniqueName(std::string_view provider, const std::string& baseName,
                                                const std::vector<AccountConnectionRecord>& existing) {
    const auto count = std::count_if(existing.begin(), existing.end(),
                                     [&](const auto& record) { return record.providerRaw == provider; });
    const std::string candidate = count == 0 ? baseName : baseName + " " + std::to_string(count + 1);
    if (!isTaken(existing, candidate)) return candidate;
    for (std::int64_t n = 2;; ++n) {
        std::string next = baseName + " " + std::to_string(n);
        if (!isTaken(existing, next)) return next;
    }
}

Json AccountConnectionRecord::toJson() const {
    Json object = Json::object();
    object["id"] = id.uuidString();
    object["providerRaw"] = providerRaw;
    object["name"] = name;
    object["createdAt"] = jsonDate(createdAt);
    object["usesLegacyCredentials"] = usesLegacyCredentials;
    if (cloudAccount) object["cloudAccount"] = *cloudAccount;
    if (accountIdentity) object["accountIdentity"] = *accountIdentity;
    return object;
}

AccountConnectionRecord AccountConnectionRecord::fromJson(const JsonReader& reader) {
    AccountConnectionRecord record;
    const auto idReader = reader.at("id");
    const auto id = Uuid::parse(idReader.string());
    if (!id) idReader.fail("not a UUID");
    record.id = *id;
    record.providerRaw = reader.string("providerRaw");
    record.name = reader.string("name");
    const auto createdAt = reader.at("createdAt");
    record.createdAt = createdAt.date();
    // A date that cannot be written back would make every later save of the library fail silently.
    if (!std::isfinite(record.createdAt.secondsSinceReferenceDate)) createdAt.fail("date out of range");
    record.usesLegacyCredentials = reader.boolean("usesLegacyCredentials");
    record.cloudAccount = reader.optString("cloudAccount");
    record.accountIdentity = reader.optString("accountIdentity");
    return record;
}

std::optional<std::vector<AccountConnectionRecord>> AccountConnectionRecord::decodeLibrary(std::string_view bytes) {
    try {
        // Record by record: a tree of the whole library would hold every record again beside it.
        std::vector<AccountConnectionRecord> records;
        parseJsonArrayElements(bytes, [&](const Json& element) {
            records.push_back(fromJson(JsonReader(element, "[" + std::to_string(records.size()) + "]")));
        });
        return records;
    } catch (const std::exception&) {
        // Any failure, whichever element it is in, makes the whole library unreadable.
        return std::nullopt;
    }
}

std::size_t AccountConnectionRecord::encodedSizeHint(const AccountConnectionRecord& record) {
    // The keys, the id, the date and the punctuation take under 200 bytes; text is counted as it is.
    return 200 + record.providerRaw.size() + record.name.size() +
           (record.cloudAccount ? record.cloudAccount->size() : 0) +
           (record.accountIdentity ? record.accountIdentity->size() : 0);
}

std::optional<std::string> AccountConnectionRecord::encodeLibrary(const std::vector<AccountConnectionRecord>& records) {
    std::vector<const AccountConnectionRecord*> inPlace;
    inPlace.reserve(records.size());
    for (const auto& record : records) inPlace.push_back(&record);
    return encodeLibrary(inPlace);
}

std::optional<std::string> AccountConnectionRecord::encodeLibrary(
    const std::vector<const AccountConnectionRecord*>& records) {
    // Written record by record: a tree of the whole list would hold every record a second time
    // (and more) beside the text.
    try {
        // Room for the whole text up front: growing it step by step holds the old and the new
        // buffer at once, half as much again as the library.
        std::size_t room = 2;
        for (const auto* record : records) room += encodedSizeHint(*record);
        std::string out;
        out.reserve(room);
        out += '[';
        for (const auto* record : records) {
            if (!std::isfinite(record->createdAt.secondsSinceReferenceDate)) return std::nullopt;
            if (out.size() > 1) out += ',';
            out += compactJson(record->toJson());
        }
        out += ']';
        return out;
    } catch (const std::exception&) {
        return std::nullopt;  // the JSON writer refused a value
    }
}

AccountConnectionRecord::LegacyMigrationResult AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(
    const std::shared_ptr<PreferencesSuite>& sharedSuite,
    const std::function<void(const std::vector<AccountConnectionRecord>&)>& save,
    const LegacyCredentialTest& hasLegacyCredential) {
    // Best effort: without a container the migration runs unlocked; FileLock still serialises the
    // threads of this process when the file cannot be opened or locked.
    std::optional<FileLock> lock;
    if (const auto folder = Container::appGroupFolder()) lock.emplace(*folder / kLegacyMigrationLockFileName);

    if (sharedSuite && sharedSuite->boolean(kLegacyMigrationFlagKey).value_or(false)) return {true, {}};

    const LegacyCredentialTest test = hasLegacyCredential ? hasLegacyCredential : hasUsableLegacyCredential;
    const Date createdAt = SystemClock::shared().now();
    std::vector<AccountConnectionRecord> records;
    for (const auto provider : kAllUsageProviders) {
        if (!hasLegacyItems(provider)) continue;
        const std::string service(rawValue(provider));
        bool exists = false;
        const KeychainAnswerCheck answers;
        try {
            exists = test(service);
        } catch (...) {
            exists = false;  // an item that does not decode counts as no credential
        }
        // A keyring that gave no answer (locked, its prompt dismissed, stopped) is no "no item":
        // nothing is decided, and the next run looks again.
        if (!answers.allAnswered()) {
            libraryLog().notice(
                "The keyring did not answer for the single-account items; they are looked for "
                "again at the next start");
            return {false, {}, true};
        }
        if (!exists) continue;
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = service;
        record.name = providerDisplayName(service);
        record.createdAt = createdAt;
        record.usesLegacyCredentials = true;
        records.push_back(std::move(record));
    }

    try {
        if (save) save(records);
    } catch (...) {
        // A save that failed stored neither the records nor the flag: a later run migrates again.
    }
    return {false, std::move(records)};
}

bool AccountConnectionRecord::hasUsableLegacyCredential(std::string_view providerRaw) {
    const auto provider = usageProviderFromRaw(providerRaw);
    if (!provider || !hasLegacyItems(*provider)) return false;
    switch (*provider) {
        case UsageProvider::codex:
            if (const auto token = legacyChatGPTAccessToken(); token && !token->empty()) return true;
            return CodexCredentialProvider::legacyCredentials().has_value();
        case UsageProvider::claude:
            return ClaudeCredentialProvider::legacyCredentials().has_value();
        case UsageProvider::grok:
            return GrokCredentialProvider::legacyCredentials().has_value();
        case UsageProvider::kimi:
            return KimiCredentialProvider::hasLegacyCredentials();
        default:
            return false;
    }
}

}  // namespace tallimo

std::size_t std::hash<tallimo::AccountConnectionRecord>::operator()(
    const tallimo::AccountConnectionRecord& record) const noexcept {
    std::size_t seed = std::hash<tallimo::Uuid>{}(record.id);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(record.providerRaw));
    mix(std::hash<std::string>{}(record.name));
    mix(std::hash<double>{}(record.createdAt.secondsSinceReferenceDate));
    mix(std::hash<bool>{}(record.usesLegacyCredentials));
    mix(record.cloudAccount ? std::hash<std::string>{}(*record.cloudAccount) : 0x51ULL);
    mix(record.accountIdentity ? std::hash<std::string>{}(*record.accountIdentity) : 0x52ULL);
    return seed;
}
