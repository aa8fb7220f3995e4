/*
 * Turns Antigravity usage into the snapshot shown for a connection. The headline figures are taken
 * from selected windows, and the full usage is attached beside them. The rows are then appended in
 * display order: plan, windows or an unavailable notice, and the update time.
 */
#include "core/services/snapshots/AntigravitySnapshotBuilder.h"

#include <utility>

#include "core/platform/Localization.h"

namespace tallimo {

namespace {

// "Gemini · Weekly", "Claude · 5 hour": the group names are fixed, the title is localised.
std::string windowLabel(AntigravityWindowKind kind) {
    // Every kind other than the two Gemini ones is labelled Claude, so a new kind needs a decision
    // here.
    const bool gemini = kind == AntigravityWindowKind::geminiSession || kind == AntigravityWindowKind::geminiWeekly;
    return std::string(gemini ? "Gemini" : "Claude") + " \u00b7 " + title(kind);
}

}  // namespace

ConnectionUsageSnapshot snapshotForAntigravity(const AntigravityUsage& antigravity, std::optional<Date> lastUpdated,
                                               const std::string& locale, const std::string& timeZone,
                                               const Clock& clock) {
    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    // front() must not be called on an empty list; without windows the main percentage and reset
    // time are not set here.
    if (antigravity.windows.empty()) {
        snapshot.segmentLabel = localized("Usage", locale);
    } else {
        const auto& first = antigravity.windows.front();
        snapshot.segmentLabel = windowLabel(first.kind);
        snapshot.usedPercent = first.usedPercent;
        snapshot.resetAt = first.resetsAt;
    }
    if (const auto second = antigravity.secondaryWindow()) {
        snapshot.sessionUsedPercent = second->usedPercent;
        snapshot.nearestResetAt = second->resetsAt;
    }
    // Only Gemini's weekly window fills this figure; a Claude weekly window does not stand in for
    // it.
    if (const auto weekly = antigravity.window(AntigravityWindowKind::geminiWeekly))
        snapshot.weeklyUsedPercent = weekly->usedPercent;
    snapshot.antigravityUsage = antigravity;

    if (antigravity.planName) snapshot.rows.push_back(UsageInfoRow::planRow(*antigravity.planName, locale));
    // The loop below adds nothing for an empty list, so this row takes its place.
    if (antigravity.windows.empty()) snapshot.rows.push_back(UsageInfoRow::unavailableRow(locale));
    for (const auto& window : antigravity.windows) {
        for (auto& row : UsageInfoRow::windowRows(std::string(rawValue(window.kind)), windowLabel(window.kind),
                                                  window.usedPercent, window.resetsAt, locale, timeZone, clock.now()))
            snapshot.rows.push_back(std::move(row));
    }
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

}  // namespace tallimo
