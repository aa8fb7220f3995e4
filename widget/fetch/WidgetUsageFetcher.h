#pragma once
// The widget host's own fetch of one connection's usage, used when the application's export is
// missing or stale. It runs the application's snapshot fetcher (the same services, decoders, guard,
// cooldown store and refresh lock) with the widget's parameters, turns the service's refusal into
// WidgetUsageFetchError::unauthorized, retries once with a renewed credential, and writes the
// reading back under the connection's keys so every widget starts from it.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageProvider.h"
#include "widget/fetch/WidgetCredentialStore.h"
#include "widget/timeline/UsageSnapshot.h"
#include "widget/timeline/UsageTimelineProvider.h"

namespace tallimo {

class PreferencesSuite;

/// The widget's reading of one application snapshot: the figures its keys carry.
UsageSnapshot widgetUsageSnapshot(const ConnectionUsageSnapshot& snapshot, const std::string& providerRaw);

/// The warning of a Codex fetch whose reset-credit request failed: "Reset-credit request failed.",
/// a line break, then the failure's details as the sync log records them.
std::string resetCreditWarning(const std::exception_ptr& failure);

class WidgetUsageFetcher final : public WidgetUsageSource {
public:
    /// How one widget service maps onto the shared fetcher: the service it runs, and how its errors
    /// read to the widget (a refusal must become WidgetUsageFetchError::unauthorized to be retried).
    struct Route {
        UsageProvider provider;
        UsageProvider service;
        /// Rethrows the current exception translated; called inside a catch block.
        void (*translate)();
        /// Whether the reading is projected to the fetch time before it is stored (Muse Code,
        /// DeepSeek and Qoder are stored as the service gave them).
        bool projected;
    };
    /// The thirteen routes, in the widget's service order.
    static const Route& route(UsageProvider provider);

    /// `session` sends every request; `clock` dates readings and drives cooldowns and renewals;
    /// `sharedSuite` opens the suite the readings are written to (null result: nothing is written).
    WidgetUsageFetcher(std::shared_ptr<UrlLoader> session, Clock& clock,
                       std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite);

    const WidgetCredentialStore& credentials() const { return credentials_; }

    // WidgetUsageSource
    bool hasCredentials(const AccountConnectionRecord& record) override;
    std::string legacyAccessToken(UsageProvider provider) override;
    /// Resolves the token (empty after trimming: unauthorized, nothing sent), fetches, and after an
    /// unauthorized answer resolves once more naming the refused token and fetches a second and last
    /// time. A success is projected to now and stored before it is returned; a failure stores nothing.
    WidgetUsageFetchResult fetch(const AccountConnectionRecord& record, const UsageSnapshot& stored,
                                 std::stop_token stop) override;
    /// The same for a service's single-account credential (Codex, Claude, Grok, Kimi); every other
    /// service has none and fails unauthorized. A success is stored under the service's keys only.
    WidgetUsageFetchResult fetchLegacy(UsageProvider provider, const UsageSnapshot& stored,
                                       std::stop_token stop) override;

private:
    /// One fetch; the reading is stored under the record's own keys when `connectionKeys` is set and
    /// under its service's keys for a single-account record. `cached` (the stored reading, projected
    /// to now) supplies Codex's reset credits when their request failed.
    WidgetUsageFetchResult attempt(const AccountConnectionRecord& record, bool connectionKeys,
                                   const UsageSnapshot& cached, std::stop_token stop) const;

    Clock& clock_;
    std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite_;
    WidgetCredentialStore credentials_;
    ConnectionSnapshotFetcher fetcher_;
};

}  // namespace tallimo
