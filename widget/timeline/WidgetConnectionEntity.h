#pragma once
// Connections and services as the widget's configuration editor lists and picks them, the deep
// links of its items, and the widget's reading of the stored library and display preference. Every
// call reads the shared suite anew: a connection added, renamed or removed in the app shows at the
// next call.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Uuid.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "widget/timeline/WidgetVocabulary.h"

namespace tallimo {

class PreferencesSuite;

/// tallimo://connection/<id in upper case>
std::string connectionWidgetURL(const Uuid& id);

/// The active library key in `suite` ("icloud.<account>.connections" while a cloud library is
/// active, else "accountConnections").
std::string widgetLibraryKey(const PreferencesSuite* suite);
/// The active library in stored order; empty when the suite is missing or the value undecodable.
/// One decode of the suite's value, shared by every caller while any of them holds it, and let go
/// with the last: a caller that looks up several records holds it meanwhile.
std::shared_ptr<const std::vector<AccountConnectionRecord>> sharedWidgetLibrary(const PreferencesSuite* suite);
/// The first record of the active library with `id`.
std::optional<AccountConnectionRecord> findConnectionRecord(const PreferencesSuite* suite, const Uuid& id);

struct WidgetConnectionEntity {
    Uuid id;
    UsageProvider provider = UsageProvider::codex;
    std::string name;
    bool usesLegacyCredentials = false;
    std::optional<std::string> cloudAccount;

    bool operator==(const WidgetConnectionEntity&) const = default;

    /// Nothing unless the record names one of the thirteen services.
    static std::optional<WidgetConnectionEntity> fromRecord(const AccountConnectionRecord& record);
    /// The stored record with this id, else one made from the entity's own fields (created in the
    /// distant past, no account identity).
    AccountConnectionRecord record(const PreferencesSuite* suite) const;
    /// The connection deep link of the entity's id, whether or not its record still exists.
    std::string appURL() const { return connectionWidgetURL(id); }

    /// The entity's fields as JSON text (kept with a widget's configuration) and back.
    std::string encoded() const;
    static std::optional<WidgetConnectionEntity> decoded(const std::string& text);
};

/// Whether a record has usable credentials; the widget fetcher's credential store answers it.
using WidgetCredentialCheck = std::function<bool(const AccountConnectionRecord&)>;
/// Runs the one-time conversion of single-account credentials before the library is read.
using WidgetLibraryMigration = std::function<void()>;

class WidgetConnectionQuery {
public:
    WidgetConnectionQuery(const PreferencesSuite* suite, WidgetLibraryMigration migrate,
                          WidgetCredentialCheck hasCredentials);

    /// Every stored connection of a known service, in library order (after the migration).
    std::vector<WidgetConnectionEntity> storedConnections() const;
    /// The stored connections whose ids are given, in library order; unknown ids are dropped.
    std::vector<WidgetConnectionEntity> entities(const std::vector<Uuid>& ids) const;
    /// The first stored connection with credentials, else the first stored connection.
    std::optional<WidgetConnectionEntity> defaultResult() const;

private:
    const PreferencesSuite* suite_;
    WidgetLibraryMigration migrate_;
    WidgetCredentialCheck hasCredentials_;
};

/// A service's single-account access token (empty when none); the widget's credential store answers it.
using WidgetLegacyTokenLookup = std::function<std::string(UsageProvider)>;

struct WidgetProviderEntity {
    UsageProvider provider = UsageProvider::codex;
    bool operator==(const WidgetProviderEntity&) const = default;
    std::string id() const { return std::string(rawValue(provider)); }
    std::string title() const { return displayName(provider); }
    /// "Enabled" while the service's single-account token is not blank, else "Disabled".
    std::string subtitle(const WidgetLegacyTokenLookup& legacyToken) const;
};

class WidgetProviderQuery {
public:
    explicit WidgetProviderQuery(WidgetLegacyTokenLookup legacyToken);
    /// Codex, Claude, Grok, Kimi, Cursor, GLM, MiniMax, Qoder, OpenCode Go, DeepSeek, Muse Code,
    /// Command Code, Antigravity.
    static const std::vector<UsageProvider>& providers();
    std::vector<WidgetProviderEntity> suggestedEntities() const;
    /// The services whose raw values are given, in providers() order.
    std::vector<WidgetProviderEntity> entities(const std::vector<std::string>& ids) const;
    /// The first service with a single-account token, else Codex.
    WidgetProviderEntity defaultResult() const;

private:
    WidgetLegacyTokenLookup legacyToken_;
};

}  // namespace tallimo
