#include "widget/QuorvelWidgetBundle.h"

#include <memory>
#include <utility>

#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/platform/UrlLoader.h"
#include "widget/TokensTodayWidget.h"
#include "widget/UsageWidget.h"
#include "widget/fetch/WidgetCredentialStore.h"
#include "widget/fetch/WidgetLibraryStore.h"
#include "widget/fetch/WidgetUsageFetcher.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/timeline/LegacyProviderLoad.h"
#include "widget/timeline/WidgetConnectionEntity.h"
#include "widget/timeline/WidgetSyncLog.h"

namespace tallimo {

namespace {

std::shared_ptr<PreferencesSuite> openSharedSuite() { return PreferencesSuite::shared(); }

// The one-time conversion of single-account credentials into connections, under the lock the
// application takes for it; whichever process comes first does it.
void migrateSingleAccountCredentials(const std::shared_ptr<PreferencesSuite>& suite) {
    AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(
        suite,
        [&suite](const std::vector<AccountConnectionRecord>& records) {
            if (suite) WidgetLibraryStore::storeMigrated(*suite, records);
        },
        [](std::string_view providerRaw) {
            const auto provider = usageProviderFromRaw(providerRaw);
            return provider && !trimWhitespaceAndNewlines(WidgetCredentialStore::legacyAccessToken(*provider)).empty();
        });
}

// The editor's "Connection" choices: the stored library, read anew each time.
class UsageWidgetConnectionQuery final : public WidgetEntityQuery {
public:
    std::vector<WidgetEntity> suggestedEntities(std::stop_token) override {
        return entitiesOf(query().storedConnections());
    }
    std::vector<WidgetEntity> entities(const std::vector<std::string>& ids, std::stop_token) override {
        std::vector<Uuid> uuids;
        for (const auto& id : ids) {
            if (auto uuid = Uuid::parse(id)) uuids.push_back(*uuid);
        }
        return entitiesOf(query().entities(uuids));
    }
    std::optional<WidgetEntity> defaultResult(std::stop_token) override {
        const auto found = query().defaultResult();
        return found ? std::optional(widgetEntity(*found)) : std::nullopt;
    }
    // A widget configured with no connection shows the ones the configuration's rule resolves.
    std::vector<WidgetEntity> defaultEntities(std::stop_token) override {
        suite_ = openSharedSuite();
        return entitiesOf(ConfigurationAppIntent{}.resolvedConnections(
            suite_.get(), [suite = suite_] { migrateSingleAccountCredentials(suite); }));
    }

private:
    WidgetConnectionQuery query() {
        suite_ = openSharedSuite();
        return WidgetConnectionQuery(
            suite_.get(), [suite = suite_] { migrateSingleAccountCredentials(suite); },
            WidgetCredentialStore::hasCredentials);
    }
    static std::vector<WidgetEntity> entitiesOf(const std::vector<WidgetConnectionEntity>& connections) {
        std::vector<WidgetEntity> entities;
        for (const auto& connection : connections) entities.push_back(widgetEntity(connection));
        return entities;
    }
    std::shared_ptr<PreferencesSuite> suite_;
};

struct QuorvelServices {
    QuorvelServices(std::shared_ptr<UrlLoader> loader, Clock& clock)
        : session(std::move(loader)), fetcher(session, clock, openSharedSuite) {}
    std::shared_ptr<UrlLoader> session;
    WidgetUsageFetcher fetcher;
    // Made as the host loads the plug-in, on its GUI thread: where the folder is, not the folder
    // itself, which the log makes when it first writes, on a worker.
    WidgetSyncLogStore syncLog{Container::appGroupFolderLocation()};
    LegacyProviderLoad legacy{openSharedSuite, fetcher};
};

}  // namespace

QuorvelBundle makeQuorvelBundle(std::shared_ptr<UrlLoader> session, Clock& clock) {
    auto services = std::make_shared<QuorvelServices>(std::move(session), clock);

    UsageTimelineProvider::Environment usage;
    usage.sharedSuite = openSharedSuite;
    usage.clock = &clock;
    usage.source = &services->fetcher;
    usage.loadProviders = services->legacy.loader();
    usage.syncLog = &services->syncLog;
    usage.migrate = migrateSingleAccountCredentials;

    TokensTodayTimelineProvider::Environment tokens;
    tokens.sharedSuite = openSharedSuite;
    tokens.session = services->session;
    tokens.clock = &clock;

    QuorvelBundle made;
    made.bundle.widgets.push_back(UsageWidget::descriptor(std::make_shared<UsageTimelineProvider>(usage),
                                                          std::make_shared<UsageWidgetConnectionQuery>()));
    made.bundle.widgets.push_back(TokensTodayWidget::descriptor(std::make_shared<TokensTodayTimelineProvider>(tokens)));
    made.services = std::move(services);
    return made;
}

const WidgetBundle& quorvelWidgetBundle() {
    // Kept for the whole process: the host holds pointers into it until it unloads the plug-in.
    static const QuorvelBundle* made = [] {
        // The app's sync keeps its document in the shared suite, row by row (a record's whole text
        // each): the widgets never read it, so their suite neither keeps it nor reads it again each
        // time the app writes it. Said here, before the suite opens: the plug-in holds the
        // preferences layer of its own, and its suite is the one the widgets read.
        PreferencesSuite::ignoreInShared([](std::string_view key) {
            return key.starts_with("icloud.") && key.find(".document.") != std::string_view::npos;
        });
        // The library (megabytes with many or large records) is read by the widgets' requests
        // alone, on their threads, and decoded there: kept as bytes beside that, the host would
        // hold it for good as the app holds it decoded. Read from the file when a request asks.
        PreferencesSuite::readOnDemandInShared([](std::string_view key) {
            return key == kLocalLibraryKey || (key.starts_with("icloud.") && key.ends_with(".connections"));
        });
        return new QuorvelBundle(makeQuorvelBundle(makeCurlUrlLoader(), SystemClock::shared()));
    }();
    return made->bundle;
}

}  // namespace tallimo
