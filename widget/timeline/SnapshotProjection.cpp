/*
 * Projects a stored reading to a given moment: a window whose reset time has come reads as unused
 * and loses that time. applyingResets works on a copy, treats the snapshot's own figures first,
 * then hands each service's record to its overload.
 */
#include "widget/timeline/SnapshotProjection.h"

namespace tallimo {

namespace {

// The exact moment counts as reached; a missing reset time does not.
bool reached(const std::optional<Date>& resetsAt, Date date) { return resetsAt && *resetsAt <= date; }

template <typename Window>
void resetWindow(Window& window, Date date) {
    if (reached(window.resetsAt, date)) {
        window.usedPercent = 0;
        window.resetsAt.reset();
    }
}

template <typename Record>
Record resettingWindowList(Record record, Date date) {
    for (auto& window : record.windows) resetWindow(window, date);
    return record;
}

}  // namespace

AntigravityUsage resettingElapsedWindows(const AntigravityUsage& usage, Date date) {
    return resettingWindowList(usage, date);
}

CommandCodeUsage resettingElapsedWindows(const CommandCodeUsage& usage, Date date) {
    return resettingWindowList(usage, date);
}

OpenCodeGoUsage resettingElapsedWindows(const OpenCodeGoUsage& usage, Date date) {
    return resettingWindowList(usage, date);
}

MiniMaxUsage resettingElapsedWindows(const MiniMaxUsage& usage, Date date) {
    MiniMaxUsage result = usage;
    if (result.weekly) resetWindow(*result.weekly, date);
    if (result.session) resetWindow(*result.session, date);
    return result;
}

UsageSnapshot applyingResets(const UsageSnapshot& snapshot, Date date) {
    UsageSnapshot result = snapshot;
    if (reached(snapshot.resetAt, date)) {
        result.usedPercent = 0;
        // Optional figures become 0 only where one existed, so a missing figure does not turn into
        // 0 percent.
        if (result.apiUsedPercent) result.apiUsedPercent = 0;
        if (result.fableUsedPercent) result.fableUsedPercent = 0;
        result.resetAt.reset();
    }
    if (reached(snapshot.nearestResetAt, date)) {
        if (result.sessionUsedPercent) result.sessionUsedPercent = 0;
        result.nearestResetAt.reset();
    }
    if (reached(snapshot.botResetAt, date)) {
        // The bot figure is removed, not set to 0 like the others.
        result.botUsedPercent.reset();
        result.botResetAt.reset();
    }
    if (snapshot.availableResetCredits) {
        result.availableResetCredits = WidgetResetCredit::unexpired(*snapshot.availableResetCredits, date);
        // Recounted from what remains: three listed credits with one expired give 2. Without a
        // list the stored count stands.
        result.resetCredits = static_cast<std::int64_t>(result.availableResetCredits->size());
    }
    if (result.openCodeGoUsage) result.openCodeGoUsage = resettingElapsedWindows(*result.openCodeGoUsage, date);
    if (result.commandCodeUsage) result.commandCodeUsage = resettingElapsedWindows(*result.commandCodeUsage, date);
    if (result.antigravityUsage) result.antigravityUsage = resettingElapsedWindows(*result.antigravityUsage, date);
    if (result.miniMaxUsage) result.miniMaxUsage = resettingElapsedWindows(*result.miniMaxUsage, date);
    return result;
}

}  // namespace tallimo
