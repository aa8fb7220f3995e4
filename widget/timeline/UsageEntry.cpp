/*
 * Builds sample entries for the usage widget and words the notice for an item that has a
 * credential but no figures. UsageEntry::sample picks by widget family between several services
 * and one; both routes take their figures from sampleSnapshot and wrap them with sampleItem. The
 * percentages are constants, whereas the dates are offsets from the given clock, so each reset
 * lies ahead of the moment the sample is built.
 */
#include "widget/timeline/UsageEntry.h"

#include <algorithm>

#include "core/platform/Localization.h"

namespace tallimo {

namespace {

constexpr double kThreeDays = 259200;
constexpr double kTwoHours = 7200;

// Sets only the fields a service has a sample for; the rest keep their absent defaults. The later
// reset goes to resetAt for every service, the two-hour one to whichever shorter window the case
// names.
UsageSnapshot sampleSnapshot(UsageProvider provider, Date now) {
    const Date a = now.adding(kThreeDays);
    const Date b = now.adding(kTwoHours);
    UsageSnapshot snapshot;
    snapshot.resetAt = a;
    snapshot.updatedAt = now;
    switch (provider) {
        case UsageProvider::claude:
            snapshot.usedPercent = 64;
            snapshot.sessionUsedPercent = 27;
            snapshot.fableUsedPercent = 46;
            snapshot.nearestResetAt = b;
            break;
        case UsageProvider::cursor:
            snapshot.usedPercent = 0;
            snapshot.sessionUsedPercent = 21;
            snapshot.apiUsedPercent = 46;
            snapshot.botUsedPercent = 68;
            snapshot.botResetAt = b;
            break;
        case UsageProvider::glm:
            snapshot.usedPercent = 33;
            snapshot.sessionUsedPercent = 58;
            snapshot.nearestResetAt = b;
            break;
        case UsageProvider::kimi:
            snapshot.usedPercent = 42;
            snapshot.sessionUsedPercent = 73;
            snapshot.shortWindowSeconds = 18000;
            snapshot.primaryWindowSeconds = 604800;
            snapshot.nearestResetAt = b;
            break;
        default:
            // Codex's sample, which also serves the services that have no sample of their own.
            snapshot.usedPercent = 38;
            snapshot.sessionUsedPercent = 62;
            snapshot.nearestResetAt = b;
            // Must equal the length of the list below, whose two credits are dated 5 and 12 days
            // after now.
            snapshot.resetCredits = 2;
            snapshot.availableResetCredits =
                std::vector<WidgetResetCredit>{{now.adding(432000)}, {now.adding(1036800)}};
            break;
    }
    return snapshot;
}

// The item claims a credential and keeps the default reading of answered, so missingReadingText
// returns nothing and the figures are shown. The id is new on each call, so two samples of one
// service are distinct items.
ProviderUsageItem sampleItem(UsageProvider provider, UsageSnapshot snapshot) {
    return {Uuid::random(), provider, displayName(provider), std::move(snapshot), true, appURL(provider)};
}

}  // namespace

UsageEntry UsageEntry::providerSample(UsageProvider provider, WidgetColorScheme colorScheme, const Clock& clock) {
    const Date now = clock.now();
    return {now, colorScheme, UsageDisplayPreference::used, {sampleItem(provider, sampleSnapshot(provider, now))}};
}

UsageEntry UsageEntry::multiProviderSample(int count, WidgetColorScheme colorScheme, const Clock& clock) {
    static constexpr UsageProvider kServices[] = {UsageProvider::claude, UsageProvider::cursor, UsageProvider::glm,
                                                  UsageProvider::kimi};
    std::vector<ProviderUsageItem> items;
    // The upper bound is the length of kServices and keeps the index inside it: a count of 7 gives
    // four items, -1 gives none.
    const int taken = std::clamp(count, 0, 4);
    for (int index = 0; index < taken; ++index) {
        auto single = providerSample(kServices[index], colorScheme, clock);
        items.push_back(sampleItem(kServices[index], std::move(single.items.front().snapshot)));
    }
    return {clock.now(), colorScheme, UsageDisplayPreference::used, std::move(items)};
}

std::optional<std::string> ProviderUsageItem::missingReadingText() const {
    // Tested before the reading, because an item without a credential asks to be set up, and a
    // notice about a failed refresh would mislead there.
    if (!hasToken) return std::nullopt;
    switch (reading) {
        case UsageReading::answered:
            return std::nullopt;
        case UsageReading::failed:
            return localized("Refresh failed");
        case UsageReading::none:
            return localized("No usage information is available yet.");
    }
    return std::nullopt;
}

UsageEntry UsageEntry::sample(WidgetFamily family, WidgetColorScheme colorScheme,
                              UsageDisplayPreference highlightMetric, const Clock& clock) {
    UsageEntry base;
    switch (family) {
        case WidgetFamily::systemMedium:
        case WidgetFamily::systemExtraLarge:
            base = multiProviderSample(4, colorScheme, clock);
            break;
        case WidgetFamily::systemLarge:
            base = multiProviderSample(3, colorScheme, clock);
            break;
        default:
            base = providerSample(UsageProvider::codex, colorScheme, clock);
            break;
    }
    // Both builders set the highlight to used, so the caller's choice has to be written over their
    // result here.
    base.colorScheme = colorScheme;
    base.highlightMetric = highlightMetric;
    return base;
}

}  // namespace tallimo
