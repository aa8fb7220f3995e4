/*
 * Turns the widget's configuration into a timeline: which connections to show, their figures, the
 * moments at which the display changes and when to load again. timeline resolves the connections,
 * loadConnections runs loadConnection for each of them side by side, and makeEntries spreads the
 * resulting items over the coming reset times. loadConnection prefers a recent stored reading to a
 * network request and turns a failed fetch into an item to show, so one service's trouble does not
 * cost the others their place. snapshot answers from samples or stored readings and fetches
 * nothing. One `now`, taken at the start of a request, serves every age and projection in it.
 */
#include "widget/timeline/UsageTimelineProvider.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <typeinfo>

#include "core/platform/Error.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "widget/timeline/DemonstrationMode.h"
#include "widget/timeline/SnapshotProjection.h"
#include "widget/timeline/WidgetSyncLog.h"

namespace tallimo {

namespace {

const Logger& widgetUsageLogger() {
    static const Logger logger("WidgetUsage");
    return logger;
}

// Without a credential, missingReadingText returns nothing for this item, so it asks to be set up
// and does not report a missing reading.
ProviderUsageItem defaultItem() {
    return {Uuid::random(), UsageProvider::codex,         localized("Codex"), UsageSnapshot::empty(),
            false,          appURL(UsageProvider::codex), UsageReading::none};
}

// Gives the dynamic type of the exception, since typeid looks through a reference to a polymorphic
// class. __cxa_demangle returns memory from malloc, hence the deleter calling free; if it fails,
// the mangled name is returned. The text is copied into the result before that memory is released.
std::string typeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

std::string widgetErrorDetails(const std::exception& error) {
    const std::string type = typeName(error);
    // Only our own errors have a message separate from what(); for the others both description
    // lines carry the same text.
    const auto* ours = dynamic_cast<const Error*>(&error);
    const std::string userText = ours ? ours->message() : std::string(error.what());
    // Our errors carry no numeric code; the domain is the type, as the log's readers expect.
    return "Type: " + type + "\nDescription: " + error.what() + "\nLocalized description: " + userText +
           "\nDomain: " + type + "\nCode: 0";
}

// Decides whether a stored reading may stand in for a fetch, and for how long. Suppose an interval
// of 300, a tick of 60, a grace of 30 and a shared freshness of 180: the limit is the larger of
// 180 and 390, so a reading aged 100 is fresh and worth another look after 290 seconds. An age of
// NaN also counts as fresh, with a look after 1 second, the least delay a fresh result can carry.
UsageTimelineSettings::ExportAge UsageTimelineSettings::judgeExport(double age, const AppRefreshSchedule& app,
                                                                    Date now) const {
    // No interval in the schedule means the default one. An interval of zero or less adds nothing,
    // and the shared freshness alone is the limit.
    const double interval = app.intervalSeconds.value_or(defaultAppRefreshInterval);
    const double freshness = interval > 0
                                 ? std::max(sharedSnapshotFreshness, interval + appRefreshTick + appRefreshGrace)
                                 : sharedSnapshotFreshness;
    // An export dated ahead of now (another clock) counts as fresh.
    if (!(age >= freshness)) return {true, std::max(1.0, freshness - std::max(age, 0.0))};
    // A reading past its limit is still accepted while the application is refreshing, since a new
    // export may be about to replace it. The start may lie ahead of `now` by up to the grace,
    // which absorbs small clock differences. Once longestAppRefresh has passed, the refresh no
    // longer counts as running and the widget fetches for itself.
    if (app.refreshStartedAt) {
        const double running = now.secondsSince(*app.refreshStartedAt);
        if (running >= -appRefreshGrace && running < longestAppRefresh) {
            return {true, std::max(1.0, longestAppRefresh - std::max(running, 0.0))};
        }
    }
    return {false, 0};
}

UsageTimelineProvider::UsageTimelineProvider(Environment environment, UsageTimelineSettings settings)
    : environment_(std::move(environment)), settings_(settings) {}

ProviderUsageItem UsageTimelineProvider::makeItem(const WidgetConnectionEntity& connection,
                                                  const UsageSnapshot& snapshot, bool hasToken, UsageReading reading) {
    // A name as long as a widget can show: every entry of the timeline (one a minute while a reset
    // is near) holds the items, and a synced name may be many kilobytes long.
    return {connection.id,
            connection.provider,
            prefixGraphemes(connection.name, kShownNameGraphemes),
            snapshot,
            hasToken,
            connection.appURL(),
            reading};
}

// Appearance and highlight are fixed because this path opens no suite to read the user's choice
// from.
UsageEntry UsageTimelineProvider::placeholder(WidgetFamily family) const {
    return UsageEntry::sample(family, WidgetColorScheme::system, UsageDisplayPreference::used,
                              environment_.clock ? *environment_.clock : SystemClock::shared());
}

// Every item carries the one process-wide sample, so all connections show the same figures under
// their own names. Without connections a single Codex item stands in, so the result is never
// empty.
std::vector<ProviderUsageItem> UsageTimelineProvider::demoItems(
    const std::vector<WidgetConnectionEntity>& connections) const {
    std::vector<ProviderUsageItem> items;
    for (const auto& connection : connections) items.push_back(makeItem(connection, UsageSnapshot::sample(), true));
    if (connections.empty()) {
        items.push_back({Uuid::random(), UsageProvider::codex, displayName(UsageProvider::codex),
                         UsageSnapshot::sample(), true, appURL(UsageProvider::codex)});
    }
    return items;
}

UsageEntry UsageTimelineProvider::snapshot(const ConfigurationAppIntent& configuration,
                                           const WidgetTimelineContext& context) const {
    const Clock& clock = environment_.clock ? *environment_.clock : SystemClock::shared();
    const auto suite = environment_.sharedSuite ? environment_.sharedSuite() : nullptr;
    // The preview leaves before the migration and before any connection is resolved; only the
    // display preference is read from the suite.
    if (context.isPreview) {
        return UsageEntry::sample(context.family, configuration.appearance, storedUsageDisplayPreference(suite.get()),
                                  clock);
    }
    const bool demo = suite && suite->boolean(kDemonstrationModeKey).value_or(false);
    // Comes before the connections and readings are looked up, so that they see whatever the
    // migration leaves in the suite.
    if (environment_.migrate) environment_.migrate(suite);
    // Held for the request: every look-up below shares this one decode.
    const auto library = sharedWidgetLibrary(suite.get());
    const auto connections = configuration.resolvedConnections(suite.get(), {});
    const Date now = clock.now();
    std::vector<ProviderUsageItem> items;
    if (demo) {
        items = demoItems(connections);
    } else if (!connections.empty()) {
        for (const auto& connection : connections) {
            const auto record = connection.record(suite.get());
            const bool hasToken = environment_.source && environment_.source->hasCredentials(record);
            const auto stored = loadConnectionReading(suite.get(), record, now);
            items.push_back(makeItem(connection, stored.value_or(UsageSnapshot::empty()), hasToken,
                                     stored ? UsageReading::answered : UsageReading::none));
        }
    } else {
        const auto stored = loadUsageSnapshot(suite.get(), "", now);
        // A token made only of whitespace counts as none.
        const bool hasToken =
            environment_.source &&
            !trimWhitespaceAndNewlines(environment_.source->legacyAccessToken(UsageProvider::codex)).empty();
        items.push_back({Uuid::random(), UsageProvider::codex, displayName(UsageProvider::codex),
                         stored.value_or(UsageSnapshot::empty()), hasToken, appURL(UsageProvider::codex),
                         stored ? UsageReading::answered : UsageReading::none});
    }
    if (items.empty()) items.push_back(defaultItem());
    return {now, configuration.appearance, storedUsageDisplayPreference(suite.get()), std::move(items)};
}

// Settles one connection in three steps, each ending the load if it applies: no credential, a
// stored reading still fresh enough, and finally a network fetch. Each way out sets the item,
// status and path; the refresh delay starts at the regular interval and is changed only by a fresh
// reading or a cooldown.
ProviderTimelineLoad UsageTimelineProvider::loadConnection(const WidgetConnectionEntity& connection,
                                                           const PreferencesSuite* suite, Date now,
                                                           std::stop_token stop) const {
    const auto record = connection.record(suite);
    const std::string key = record.credentialKeyPrefix();
    // Before the stored reading is read: a fetch of this connection that ends from here on answers
    // this load too.
    const auto ticket = fetches_.ticket(key);
    const auto reading = loadConnectionReading(suite, record, now);
    // Resets reached since the reading was stored are applied before it is shown or passed to the
    // fetch, so an elapsed window does not keep its old percentage. Whether anything was stored is
    // kept apart in `reading`, because the empty snapshot cannot tell.
    const auto stored = applyingResets(reading.value_or(UsageSnapshot::empty()), now);
    const UsageReading storedReading = reading ? UsageReading::answered : UsageReading::none;
    ProviderTimelineLoad load;
    load.refreshDelay = settings_.regularRefreshInterval;
    // Logged as a success since no request was made that could fail. A stored reading is still put
    // into the item.
    if (!environment_.source || !environment_.source->hasCredentials(record)) {
        load.item = makeItem(connection, stored, false, storedReading);
        load.status = WidgetSyncLogStatus::success;
        load.path = WidgetSyncLogPath::credentials;
        return load;
    }
    // A reading without an update time has no age to judge, so it goes straight to the network.
    if (stored.updatedAt) {
        const auto age = settings_.judgeExport(now.secondsSince(*stored.updatedAt), readAppRefreshSchedule(suite), now);
        if (age.fresh) {
            load.item = makeItem(connection, stored, true, UsageReading::answered);
            load.status = WidgetSyncLogStatus::cached;
            load.path = WidgetSyncLogPath::cache;
            // Comes back when this reading may stop being fresh, not after the regular interval.
            load.refreshDelay = age.lookAgainAfter;
            return load;
        }
    }
    load.path = WidgetSyncLogPath::network;
    try {
        // The lambda runs only if a request is really needed: a fetch under the same key that ends
        // after the ticket was taken can answer this load as well.
        auto result =
            fetches_.fetch(key, ticket, stop, [&] { return environment_.source->fetch(record, stored, stop); });
        widgetUsageLogger().info("Updated {} widget snapshot", Public(connection.name));
        load.item = makeItem(connection, result.snapshot, true, UsageReading::answered);
        if (result.warningDetails) {
            load.status = WidgetSyncLogStatus::warning;
            load.errorDetails = result.warningDetails;
        } else {
            load.status = WidgetSyncLogStatus::success;
        }
    } catch (const std::exception& error) {
        // A cooldown can lengthen the delay but not shorten it. With a regular interval of 900
        // seconds, a retry time 1500 seconds ahead gives 1500, one 60 seconds ahead leaves 900,
        // and a wait that is not finite is ignored.
        if (const auto* cooldown = dynamic_cast<const UsageRequestCooldownError*>(&error)) {
            const double wait = cooldown->retryAt().secondsSince(now);
            if (std::isfinite(wait) && wait > load.refreshDelay) load.refreshDelay = wait;
        }
        widgetUsageLogger().error("Failed to update {} widget: {}", Public(connection.name), Public(error.what()));
        // An earlier reading still shows; with none, the failure is what there is to show.
        load.item = makeItem(connection, stored, true, reading ? UsageReading::answered : UsageReading::failed);
        load.status = WidgetSyncLogStatus::failure;
        load.errorDetails = widgetErrorDetails(error);
    }
    return load;
}

std::vector<ProviderTimelineLoad> UsageTimelineProvider::loadConnections(
    const std::vector<WidgetConnectionEntity>& connections, const PreferencesSuite* suite, Date now,
    std::stop_token stop) const {
    // Side by side (a credential lookup may wait on the keyring, a fetch on its service): every
    // connection but the first on a kept thread, not one made for each load, the first on this one
    // meanwhile; each keeps its place whatever order they finish in, and a stop of this timeline
    // reaches each of them.
    std::vector<Task<ProviderTimelineLoad>> others;
    // Starts at 1 because the calling thread handles the first connection itself. Each task refers
    // to its element of the caller's vector without copying it, so that vector must stay unchanged
    // until the results are collected below.
    for (std::size_t i = 1; i < connections.size(); ++i) {
        others.emplace_back([this, &connection = connections[i], suite, now](std::stop_token token) {
            return loadConnection(connection, suite, now, std::move(token));
        });
    }
    // Must follow the loop: if the stop was already requested the callback runs at once, and one
    // arriving during the loop would walk the vector while it grows. Being declared after
    // `others`, it is also destroyed first, and its destructor waits for a callback running on
    // another thread, so the callback cannot touch a destroyed vector.
    const std::stop_callback forward(stop, [&others] {
        for (auto& task : others) task.cancel();
    });
    std::vector<ProviderTimelineLoad> loads;
    loads.reserve(connections.size());
    if (!connections.empty()) loads.push_back(loadConnection(connections.front(), suite, now, stop));
    // Collected in index order, so the load at position i belongs to the connection at position i.
    for (auto& task : others) loads.push_back(task.get());
    return loads;
}

// Builds one entry for `now` and one for each later moment at which the display changes: every
// coming reset or credit expiry, and minute steps towards the nearest one.
std::vector<UsageEntry> UsageTimelineProvider::makeEntries(std::vector<ProviderUsageItem> items, Date now,
                                                           WidgetColorScheme colorScheme,
                                                           UsageDisplayPreference highlight,
                                                           const UsageTimelineSettings& settings) {
    if (items.empty()) items.push_back(defaultItem());
    std::vector<Date> resets;
    // Generic because the service records are different types; it needs only a `windows` list
    // whose elements have an optional `resetsAt`.
    auto windowResets = [&](const auto& record) {
        if (!record) return;
        for (const auto& window : record->windows) {
            if (window.resetsAt) resets.push_back(*window.resetsAt);
        }
    };
    for (const auto& item : items) {
        const auto& snapshot = item.snapshot;
        windowResets(snapshot.openCodeGoUsage);
        windowResets(snapshot.commandCodeUsage);
        windowResets(snapshot.antigravityUsage);
        if (snapshot.availableResetCredits) {
            for (const auto& credit : *snapshot.availableResetCredits) {
                if (credit.expiresAt) resets.push_back(*credit.expiresAt);
            }
        }
        if (snapshot.resetAt) resets.push_back(*snapshot.resetAt);
        if (snapshot.nearestResetAt && snapshot.nearestResetAt != snapshot.resetAt) {
            resets.push_back(*snapshot.nearestResetAt);
        }
    }
    // The set sorts the moments and merges equal ones, so two connections with the same reset time
    // add one entry. Times at or before `now` are left out, which keeps the entry for `now` first.
    std::set<Date> schedule;
    std::optional<Date> nearest;
    for (const auto& reset : resets) {
        if (reset > now) {
            schedule.insert(reset);
            if (!nearest || reset < *nearest) nearest = reset;
        }
    }
    if (nearest) {
        const double remaining = nearest->secondsSince(now);
        // Within a day of the nearest reset, an entry each minute keeps a countdown moving;
        // farther away the resets alone are enough.
        if (remaining < 86400) {
            const Date end = now.adding(settings.countdownStepWindow);
            // Steps are aligned to the reset, not to `now`. With 3725 seconds left, 62 whole
            // minutes are taken off the reset time, so the first step falls 5 seconds from now and
            // the later ones at whole minutes before the reset. With exactly 3720 left the first
            // step equals `now` and is skipped below. The steps run to the end of the window, even
            // past the reset.
            const Date first = nearest->adding(-60 * std::floor(remaining / 60));
            for (Date step = first; step <= end; step = step.adding(60)) {
                if (step > now) schedule.insert(step);
            }
        }
    }
    std::vector<UsageEntry> entries;
    entries.push_back({now, colorScheme, highlight, items});
    for (const Date date : schedule) {
        std::vector<ProviderUsageItem> projected;
        for (const auto& item : items) {
            ProviderUsageItem copy = item;
            // Each projection starts from the item as it was loaded, not from the previous entry,
            // so the entries do not depend on one another.
            copy.snapshot = applyingResets(item.snapshot, date);
            if (!copy.appURL) copy.appURL = appURL(item.provider);
            projected.push_back(std::move(copy));
        }
        entries.push_back({date, colorScheme, highlight, std::move(projected)});
    }
    return entries;
}

UsageTimeline UsageTimelineProvider::timeline(const ConfigurationAppIntent& configuration,
                                              const WidgetTimelineContext& context, std::stop_token stop) const {
    const Clock& clock = environment_.clock ? *environment_.clock : SystemClock::shared();
    const Date now = clock.now();
    const auto suite = environment_.sharedSuite ? environment_.sharedSuite() : nullptr;
    if (environment_.migrate) environment_.migrate(suite);
    // Held for the request: every look-up below shares this one decode.
    const auto library = sharedWidgetLibrary(suite.get());
    const auto connections = configuration.resolvedConnections(suite.get(), {});
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& connection : connections)
        named.emplace_back(std::string(rawValue(connection.provider)), connection.name);
    const std::string providerText = widgetSyncLogProviderText(named);
    const auto highlight = storedUsageDisplayPreference(suite.get());

    // Demonstration mode returns before any credential lookup, fetch or sync log entry.
    if (suite && suite->boolean(kDemonstrationModeKey).value_or(false)) {
        return {{UsageEntry{now, configuration.appearance, highlight, demoItems(connections)}},
                now.adding(settings_.regularRefreshInterval)};
    }

    std::vector<ProviderTimelineLoad> loads;
    // Without connections the Codex service is loaded through the environment's own function. If
    // that is missing too, `loads` stays empty, makeEntries supplies the default item and the
    // regular interval decides the reload.
    if (!connections.empty()) {
        loads = loadConnections(connections, suite.get(), now, stop);
    } else if (environment_.loadProviders) {
        loads = environment_.loadProviders({UsageProvider::codex}, now, settings_, stop);
    }

    std::vector<ProviderUsageItem> items;
    for (const auto& load : loads) items.push_back(load.item);
    auto entries = makeEntries(std::move(items), now, configuration.appearance, highlight, settings_);

    Date reloadAfter = now.adding(settings_.regularRefreshInterval);
    if (!loads.empty()) {
        double delay = 0;
        // The longest delay wins, because a reload covers all connections at once: delays of 240,
        // 900 and 1500 give 1500, so a service in cooldown is not asked too early. Connections
        // with shorter delays wait along with it.
        for (const auto& load : loads) delay = std::max(delay, load.refreshDelay);
        reloadAfter = now.adding(delay);
    }
    // The path is set before the request starts, so a failed fetch counts as well. Loads that
    // ended at the credentials or the cache leave no log entry by themselves.
    const bool wentToNetwork = std::any_of(loads.begin(), loads.end(), [](const ProviderTimelineLoad& load) {
        return load.path == WidgetSyncLogPath::network;
    });
    if (wentToNetwork) {
        if (environment_.syncLog) {
            // The clock is read again to get the end time of the loads next to their start. The
            // entry count has to be taken here, since `entries` is moved away in the return.
            if (auto entry = makeWidgetSyncLogEntry(now, clock.now(), providerText, loads,
                                                    static_cast<std::int64_t>(entries.size()), context.family)) {
                environment_.syncLog->recordInBackground(*entry);
            }
        }
    }
    return {std::move(entries), reloadAfter};
}

}  // namespace tallimo
