#pragma once
// The usage widget's timeline: per shown connection, the app's export when it is fresh, otherwise
// the widget's own fetch; entries now, at every future reset and once a minute while a reset is
// less than a day away; one sync-log entry when anything went to the network; and when to ask again.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Clock.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/timeline/ProviderTimelineLoad.h"
#include "widget/timeline/SharedWidgetFetches.h"
#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"
#include "widgethost/widgetkit/WidgetTimeline.h"

namespace tallimo {

class PreferencesSuite;
class WidgetSyncLogStore;

/// What the timeline needs of the widget's credential store and fetcher.
class WidgetUsageSource {
public:
    virtual ~WidgetUsageSource() = default;
    /// Whether the connection's current token is not blank (no refresh, no network).
    virtual bool hasCredentials(const AccountConnectionRecord& record) = 0;
    /// A service's single-account access token, empty when none is stored.
    virtual std::string legacyAccessToken(UsageProvider provider) = 0;
    /// Resolves the service's single-account token (refreshed when due), fetches with it and, after
    /// a refusal, once more with a renewed token; writes a success under the service's keys. Throws
    /// on any failure, an unauthorized error when there is no token.
    virtual WidgetUsageFetchResult fetchLegacy(UsageProvider provider, const UsageSnapshot& stored,
                                               std::stop_token stop) = 0;
    /// Refreshes the token when due, fetches, writes a success back under the connection's keys.
    /// `stored` is the connection's stored snapshot projected to now. Throws on any failure.
    virtual WidgetUsageFetchResult fetch(const AccountConnectionRecord& record, const UsageSnapshot& stored,
                                         std::stop_token stop) = 0;
};

struct UsageTimelineSettings {
    double regularRefreshInterval = 300;
    /// How long an export counts as fresh when the app refreshes only when asked: then nothing
    /// renews it, and the widget fetches on its own.
    double sharedSnapshotFreshness = 300;
    /// The app's interval when it announced none, the tick on which it checks whether a refresh is
    /// due, and the time past both that its refresh may take to land.
    double defaultAppRefreshInterval = 300;
    double appRefreshTick = 30;
    double appRefreshGrace = 60;
    /// How long an announced refresh counts as under way: an app that quit in the middle of one
    /// never announces its end.
    double longestAppRefresh = 120;
    double countdownStepWindow = 3600;

    /// How an export `age` seconds old stands at `now`, given what the app announced: fresh for the
    /// app's interval plus its tick plus the grace (at least sharedSnapshotFreshness), and while the
    /// app's refresh is under way; `lookAgainAfter` is when that ends, unless the app asks sooner.
    struct ExportAge {
        bool fresh = false;
        double lookAgainAfter = 0;
    };
    ExportAge judgeExport(double age, const AppRefreshSchedule& app, Date now) const;
};

/// A timeline entry as the host carries it: the usage entry.
struct UsageWidgetEntry : WidgetEntry {
    UsageEntry entry;
    explicit UsageWidgetEntry(UsageEntry usage) : WidgetEntry(usage.date), entry(std::move(usage)) {}
};

struct UsageTimeline {
    std::vector<UsageEntry> entries;
    Date reloadAfter;
};

/// Five lines naming an error for the sync log: its type, description, user-facing text, domain and code.
std::string widgetErrorDetails(const std::exception& error);

class UsageTimelineProvider {
public:
    /// The single-account loads of the given services (used when no connection is shown).
    using ProviderLoader =
        std::function<std::vector<ProviderTimelineLoad>(const std::vector<UsageProvider>& providers, Date now,
                                                        const UsageTimelineSettings& settings, std::stop_token stop)>;

    struct Environment {
        /// Opens the shared suite anew for each request; null: it cannot be opened.
        std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite;
        const Clock* clock = nullptr;
        WidgetUsageSource* source = nullptr;
        ProviderLoader loadProviders;
        /// The one-time conversion of single-account credentials, run before the library is read.
        std::function<void(const std::shared_ptr<PreferencesSuite>&)> migrate;
        /// Null: nothing is recorded.
        const WidgetSyncLogStore* syncLog = nullptr;
    };

    UsageTimelineProvider(Environment environment, UsageTimelineSettings settings = {});

    UsageEntry placeholder(WidgetFamily family) const;
    UsageEntry snapshot(const ConfigurationAppIntent& configuration, const WidgetTimelineContext& context) const;
    UsageTimeline timeline(const ConfigurationAppIntent& configuration, const WidgetTimelineContext& context,
                           std::stop_token stop) const;

    /// One connection's load: credentials, freshness of the stored export, else a fetch.
    ProviderTimelineLoad loadConnection(const WidgetConnectionEntity& connection, const PreferencesSuite* suite,
                                        Date now, std::stop_token stop) const;
    /// The most of a connection's name an item keeps: more than any widget shows of it.
    static constexpr std::size_t kShownNameGraphemes = 100;
    static ProviderUsageItem makeItem(const WidgetConnectionEntity& connection, const UsageSnapshot& snapshot,
                                      bool hasToken, UsageReading reading = UsageReading::answered);
    /// The entry at `now` and one per future reset and countdown minute, each projected to its date.
    static std::vector<UsageEntry> makeEntries(std::vector<ProviderUsageItem> items, Date now,
                                               WidgetColorScheme colorScheme, UsageDisplayPreference highlight,
                                               const UsageTimelineSettings& settings);

    const UsageTimelineSettings& settings() const { return settings_; }

private:
    /// The loads of `connections`, in their order.
    std::vector<ProviderTimelineLoad> loadConnections(const std::vector<WidgetConnectionEntity>& connections,
                                                      const PreferencesSuite* suite, Date now,
                                                      std::stop_token stop) const;
    std::vector<ProviderUsageItem> demoItems(const std::vector<WidgetConnectionEntity>& connections) const;

    Environment environment_;
    UsageTimelineSettings settings_;
    /// Every widget's loads of one connection share its fetch of the round.
    SharedWidgetFetches fetches_;
};

}  // namespace tallimo
