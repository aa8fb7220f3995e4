#include "widget/timeline/WidgetConnectionEntity.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Preferences.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {
// 1 January of year 1: the "distant past" creation date of records the widget makes up.
constexpr Date kDistantPast{-63114076800.0};
// From this size on, freeing a decoded library hands its memory back to the system.
constexpr std::size_t kLargeLibraryBytes = 1 << 20;
}  // namespace

std::string connectionWidgetURL(const Uuid& id) { return "tallimo://connection/" + id.uuidString(); }

std::string widgetLibraryKey(const PreferencesSuite* suite) {
    if (suite) {
        if (auto account = suite->string(kActiveCloudAccountKey); account && !account->empty()) {
            return "icloud." + *account + ".connections";
        }
    }
    return kLocalLibraryKey;
}

std::shared_ptr<const std::vector<AccountConnectionRecord>> sharedWidgetLibrary(const PreferencesSuite* suite) {
    using Library = std::vector<AccountConnectionRecord>;
    static const auto none = std::make_shared<const Library>();
    if (!suite) return none;
    const auto key = widgetLibraryKey(suite);
    // Taken before the bytes: a change in between only makes the next request decode again.
    const auto identity = suite->valueIdentity(key);
    if (!identity) return none;
    // Decoded once for as long as anyone holds it while the suite holds the same value: a timeline
    // looks up each of its connections, and a library of thousands decoded for each cost the host
    // seconds per request. Held here only weakly: no widget asking, the host keeps no library at
    // all (the suite reads it from the file on demand). One decode at a time: widgets asking
    // meanwhile wait for it and share it, never reading and decoding the same value side by side.
    static std::mutex mutex;
    static std::weak_ptr<const void> decodedFrom;
    static std::weak_ptr<const Library> decoded;
    std::lock_guard lock(mutex);
    if (!decodedFrom.owner_before(identity) && !identity.owner_before(decodedFrom)) {
        if (auto held = decoded.lock()) return held;
    }
    const auto bytes = suite->sharedData(key);
    if (!bytes) return none;
    // A large library's records are freed in pieces too small to be mapped on their own: once its
    // last holder (a widget's request, never the GUI thread) lets go, the heap gives them back.
    const bool large = bytes->size() >= kLargeLibraryBytes;
    auto library = std::shared_ptr<const Library>(
        new Library(AccountConnectionRecord::decodeLibrary(*bytes).value_or(Library{})), [large](const Library* gone) {
            delete gone;
            if (large) releaseFreedMemory();
        });
    decodedFrom = identity;
    decoded = library;
    return library;
}

std::optional<AccountConnectionRecord> findConnectionRecord(const PreferencesSuite* suite, const Uuid& id) {
    const auto library = sharedWidgetLibrary(suite);
    for (const auto& record : *library) {
        if (record.id == id) return record;
    }
    return std::nullopt;
}

std::optional<WidgetConnectionEntity> WidgetConnectionEntity::fromRecord(const AccountConnectionRecord& record) {
    if (!AccountConnectionRecord::isSupportedProvider(record.providerRaw)) return std::nullopt;
    auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) return std::nullopt;
    return WidgetConnectionEntity{record.id, *provider, record.name, record.usesLegacyCredentials, record.cloudAccount};
}

AccountConnectionRecord WidgetConnectionEntity::record(const PreferencesSuite* suite) const {
    if (auto stored = findConnectionRecord(suite, id)) return *stored;
    AccountConnectionRecord made;
    made.id = id;
    made.providerRaw = std::string(rawValue(provider));
    made.name = name;
    made.createdAt = kDistantPast;
    made.usesLegacyCredentials = usesLegacyCredentials;
    made.cloudAccount = cloudAccount;
    return made;
}

std::string WidgetConnectionEntity::encoded() const {
    Json json{{"id", id.uuidString()},
              {"provider", std::string(rawValue(provider))},
              {"name", name},
              {"usesLegacyCredentials", usesLegacyCredentials}};
    if (cloudAccount) json["cloudAccount"] = *cloudAccount;
    return json.dump();
}

std::optional<WidgetConnectionEntity> WidgetConnectionEntity::decoded(const std::string& text) {
    try {
        const Json json = parseJson(text);
        const JsonReader reader(json);
        auto id = Uuid::parse(reader.at("id").string());
        auto provider = usageProviderFromRaw(reader.at("provider").string());
        if (!id || !provider) return std::nullopt;
        WidgetConnectionEntity entity{*id, *provider, reader.at("name").string(),
                                      reader.at("usesLegacyCredentials").boolean(), std::nullopt};
        if (auto account = reader.optional("cloudAccount")) entity.cloudAccount = account->string();
        return entity;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

WidgetConnectionQuery::WidgetConnectionQuery(const PreferencesSuite* suite, WidgetLibraryMigration migrate,
                                             WidgetCredentialCheck hasCredentials)
    : suite_(suite), migrate_(std::move(migrate)), hasCredentials_(std::move(hasCredentials)) {}

namespace {

std::vector<WidgetConnectionEntity> storedEntitiesOf(const std::vector<AccountConnectionRecord>& library) {
    std::vector<WidgetConnectionEntity> entities;
    for (const auto& record : library) {
        if (auto entity = WidgetConnectionEntity::fromRecord(record)) entities.push_back(std::move(*entity));
    }
    return entities;
}

}  // namespace

std::vector<WidgetConnectionEntity> WidgetConnectionQuery::storedConnections() const {
    if (migrate_) migrate_();
    return storedEntitiesOf(*sharedWidgetLibrary(suite_));
}

std::vector<WidgetConnectionEntity> WidgetConnectionQuery::entities(const std::vector<Uuid>& ids) const {
    if (ids.empty()) return {};
    std::vector<WidgetConnectionEntity> found;
    for (auto& entity : storedConnections()) {
        if (std::find(ids.begin(), ids.end(), entity.id) != ids.end()) found.push_back(std::move(entity));
    }
    return found;
}

std::optional<WidgetConnectionEntity> WidgetConnectionQuery::defaultResult() const {
    if (migrate_) migrate_();
    // Held while each connection's record is looked up: one decode for all of them.
    const auto library = sharedWidgetLibrary(suite_);
    const auto stored = storedEntitiesOf(*library);
    for (const auto& entity : stored) {
        if (hasCredentials_ && hasCredentials_(entity.record(suite_))) return entity;
    }
    if (stored.empty()) return std::nullopt;
    return stored.front();
}

std::string WidgetProviderEntity::subtitle(const WidgetLegacyTokenLookup& legacyToken) const {
    const bool enabled = legacyToken && !trimWhitespaceAndNewlines(legacyToken(provider)).empty();
    return localized(enabled ? "Enabled" : "Disabled");
}

WidgetProviderQuery::WidgetProviderQuery(WidgetLegacyTokenLookup legacyToken) : legacyToken_(std::move(legacyToken)) {}

const std::vector<UsageProvider>& WidgetProviderQuery::providers() {
    static const std::vector<UsageProvider> list = [] {
        const UsageProvider order[] = {
            UsageProvider::codex,       UsageProvider::claude,   UsageProvider::grok,     UsageProvider::kimi,
            UsageProvider::cursor,      UsageProvider::glm,      UsageProvider::minimax,  UsageProvider::qoder,
            UsageProvider::opencodego,  UsageProvider::deepseek, UsageProvider::musecode, UsageProvider::commandcode,
            UsageProvider::antigravity,
        };
        std::vector<UsageProvider> kept;
        for (auto provider : order) {
            if (AccountConnectionRecord::isSupportedProvider(rawValue(provider))) kept.push_back(provider);
        }
        return kept;
    }();
    return list;
}

std::vector<WidgetProviderEntity> WidgetProviderQuery::suggestedEntities() const {
    std::vector<WidgetProviderEntity> entities;
    for (auto provider : providers()) entities.push_back({provider});
    return entities;
}

std::vector<WidgetProviderEntity> WidgetProviderQuery::entities(const std::vector<std::string>& ids) const {
    std::vector<WidgetProviderEntity> found;
    for (auto provider : providers()) {
        if (std::find(ids.begin(), ids.end(), std::string(rawValue(provider))) != ids.end())
            found.push_back({provider});
    }
    return found;
}

WidgetProviderEntity WidgetProviderQuery::defaultResult() const {
    for (auto provider : providers()) {
        if (legacyToken_ && !trimWhitespaceAndNewlines(legacyToken_(provider)).empty()) return {provider};
    }
    return {UsageProvider::codex};
}

}  // namespace tallimo
