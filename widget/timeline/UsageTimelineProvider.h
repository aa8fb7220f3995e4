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

#include "core/platform/Clock.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/timeline/ProviderTimelineLoad.h"
#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"
#include "widgethost/widgetkit/WidgetTimeline.h"

namespace tallimo {

class PreferencesSuite;
class WidgetSyncLogStore;

/// One fetch's result: the fresh reading and, when a secondary request failed, a warning.
struct WidgetUsageFetchResult {
    UsageSnapshot snapshot;
    std::optional<std::string> warningDetails;
};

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
    double sharedSnapshotFreshness = 300;
    /// How long past the freshness of the app's export the widget looks again: enough for a running
    /// app's next refresh to land first, so the widget shows it instead of asking the service too.
    double appRefreshGrace = 60;

    /// When to look again at a copy of the app's export that is `age` seconds old and still fresh:
    /// once the app's next export is due, not a fixed interval from now, since a reload just before
    /// that export would find this copy stale and fetch what the app is fetching.
    double cachedReloadDelay(double age) const { return sharedSnapshotFreshness - age + appRefreshGrace; }
    double countdownStepWindow = 3600;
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
    static ProviderUsageItem makeItem(const WidgetConnectionEntity& connection, const UsageSnapshot& snapshot,
                                      bool hasToken);
    /// The entry at `now` and one per future reset and countdown minute, each projected to its date.
    static std::vector<UsageEntry> makeEntries(std::vector<ProviderUsageItem> items, Date now,
                                               WidgetColorScheme colorScheme, UsageDisplayPreference highlight,
                                               const UsageTimelineSettings& settings);

    const UsageTimelineSettings& settings() const { return settings_; }

private:
    std::vector<ProviderUsageItem> demoItems(const std::vector<WidgetConnectionEntity>& connections) const;

    Environment environment_;
    UsageTimelineSettings settings_;
};

}  // namespace tallimo
