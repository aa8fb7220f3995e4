/*
 * Answers a timeline request with one load per service, built from the stored snapshot or from a
 * fetch. loadProviders runs the services side by side and gathers their loads; loadProvider
 * settles each one by testing for a credential first, then for a fresh reading, and only then
 * going to the network. A failed fetch becomes a load with a failure status rather than an
 * exception, so the other services still show.
 */
#include "widget/timeline/LegacyProviderLoad.h"

#include <cmath>
#include <utility>

#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "widget/timeline/SnapshotProjection.h"

namespace tallimo {

namespace {

// Loads on several threads may ask for the logger at once; initialisation of a local static is
// thread-safe.
const Logger& legacyUsageLogger() {
    static const Logger logger("WidgetUsage");
    return logger;
}

}  // namespace

LegacyProviderLoad::LegacyProviderLoad(std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite,
                                       WidgetUsageSource& source)
    : sharedSuite_(std::move(sharedSuite)), source_(source) {}

std::vector<ProviderTimelineLoad> LegacyProviderLoad::loadProviders(const std::vector<UsageProvider>& providers,
                                                                    Date now, const UsageTimelineSettings& settings,
                                                                    std::stop_token stop) const {
    // Side by side: every service but the first on a kept thread, the first on this one meanwhile;
    // a stop of this timeline reaches each of them.
    std::vector<Task<ProviderTimelineLoad>> others;
    for (std::size_t i = 1; i < providers.size(); ++i) {
        // `settings` is captured by reference, so it must outlive the tasks; the get() calls below
        // collect each of them before returning.
        others.emplace_back([this, provider = providers[i], now, &settings](std::stop_token token) {
            return loadProvider(provider, now, settings, std::move(token));
        });
    }
    // Registered once `others` is complete, because the callback may walk it from another thread,
    // or at once if the stop has already been requested. Being declared later, it is destroyed
    // before `others`.
    const std::stop_callback forward(stop, [&others] {
        for (auto& task : others) task.cancel();
    });
    std::vector<ProviderTimelineLoad> loads;
    if (!providers.empty()) loads.push_back(loadProvider(providers.front(), now, settings, stop));
    // Results follow the request, not the finish: for services A, B and C the loads are A, B, C
    // even if C ends first.
    for (auto& task : others) loads.push_back(task.get());
    return loads;
}

ProviderTimelineLoad LegacyProviderLoad::loadProvider(UsageProvider provider, Date now,
                                                      const UsageTimelineSettings& settings,
                                                      std::stop_token stop) const {
    const std::string raw(rawValue(provider));
    // Before the stored reading is read: a fetch of this service that ends from here on answers
    // this load too.
    const auto ticket = fetches_.ticket(raw);
    const auto suite = sharedSuite_ ? sharedSuite_() : nullptr;
    const auto stored = loadProviderUsageSnapshot(suite.get(), provider, now);
    // Elapsed windows read as reset even if no fetch follows. `stored` is kept apart because it
    // alone tells whether there was a reading at all.
    const UsageSnapshot cached = applyingResets(stored.value_or(UsageSnapshot::empty()), now);
    ProviderTimelineLoad load;
    load.item = {Uuid::random(),
                 provider,
                 displayName(provider),
                 cached,
                 true,
                 appURL(provider),
                 stored ? UsageReading::answered : UsageReading::none};
    load.refreshDelay = settings.regularRefreshInterval;

    // A blank token ends the load without a fetch and without a recorded attempt; the item still
    // carries the stored figures.
    if (trimWhitespaceAndNewlines(source_.legacyAccessToken(provider)).empty()) {
        load.item.hasToken = false;
        load.status = WidgetSyncLogStatus::success;
        load.path = WidgetSyncLogPath::credentials;
        return load;
    }
    // A reading without an update time has no age to judge, so it goes on to the network.
    if (cached.updatedAt) {
        const auto age =
            settings.judgeExport(now.secondsSince(*cached.updatedAt), readAppRefreshSchedule(suite.get()), now);
        if (age.fresh) {
            load.status = WidgetSyncLogStatus::cached;
            load.path = WidgetSyncLogPath::cache;
            load.refreshDelay = age.lookAgainAfter;
            return load;
        }
    }

    load.path = WidgetSyncLogPath::network;
    try {
        // The lambda runs, if at all, inside this call on this thread, so its references stay
        // valid. It is not called when another load's fetch gives the answer.
        auto result = fetches_.fetch(raw, ticket, stop, [&] { return source_.fetchLegacy(provider, cached, stop); });
        recordFetchAttempt(suite.get(), provider, now, std::nullopt);
        legacyUsageLogger().info("Updated {} widget snapshot", Public(raw));
        // fetch returns a copy of the shared answer, so moving out of it takes nothing from other
        // widgets.
        load.item.snapshot = std::move(result.snapshot);
        load.item.reading = UsageReading::answered;
        load.status = result.warningDetails ? WidgetSyncLogStatus::warning : WidgetSyncLogStatus::success;
        load.errorDetails = std::move(result.warningDetails);
    } catch (const std::exception& error) {
        recordFetchAttempt(suite.get(), provider, now, std::string(error.what()));
        if (const auto* cooldown = dynamic_cast<const UsageRequestCooldownError*>(&error)) {
            const double remaining = cooldown->retryAt().secondsSince(now);
            // A cooldown can only lengthen the delay: with 300 seconds set, a retry 900 seconds
            // away gives 900, and one 120 seconds away leaves 300.
            if (std::isfinite(remaining) && remaining >= load.refreshDelay) load.refreshDelay = remaining;
        }
        legacyUsageLogger().error("Failed to update {} widget: {}", Public(raw), Public(error.what()));
        // An earlier reading still shows; with none, the failure is what there is to show.
        if (!stored) load.item.reading = UsageReading::failed;
        load.status = WidgetSyncLogStatus::failure;
        load.errorDetails = widgetErrorDetails(error);
    }
    return load;
}

UsageTimelineProvider::ProviderLoader LegacyProviderLoad::loader() const {
    // The loader keeps `this`, so it must not be called after this object is gone.
    return [this](const std::vector<UsageProvider>& providers, Date now, const UsageTimelineSettings& settings,
                  std::stop_token stop) { return loadProviders(providers, now, settings, std::move(stop)); };
}

}  // namespace tallimo
