/*
 * Fills the snapshot's summary fields from the weekly and session windows, then builds the display
 * rows from the same record. The two windows are independent: either may be missing, and its
 * fields then stay at their defaults. Rows follow a fixed order of plan, email, weekly, session,
 * notice and update time.
 */
#include "core/services/snapshots/MuseCodeSnapshotBuilder.h"

#include <utility>

#include "core/platform/Localization.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

ConnectionUsageSnapshot snapshotForMuseCode(const MuseCodeUsage& museCode, std::optional<Date> lastUpdated,
                                            const std::string& locale, const std::string& timeZone,
                                            const Clock& clock) {
    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    // The headline is named "Weekly" even while the service reports no weekly window.
    snapshot.segmentLabel = localized("Weekly", locale);
    // The weekly percentage is stored twice, as the headline and as the weekly figure, so both
    // must change together. Without a weekly window the headline stays empty; the session does not
    // take its place.
    if (const auto& weekly = museCode.weekly) {
        snapshot.usedPercent = weekly->usedPercent;
        snapshot.weeklyUsedPercent = weekly->usedPercent;
        snapshot.primaryWindowSeconds = weekly->durationSeconds;
        snapshot.resetAt = weekly->resetsAt;
    }
    if (const auto& session = museCode.session) {
        snapshot.sessionUsedPercent = session->usedPercent;
        snapshot.shortWindowSeconds = session->durationSeconds;
        // The session's reset has its own field, since resetAt belongs to the weekly headline.
        snapshot.nearestResetAt = session->resetsAt;
    }

    auto& rows = snapshot.rows;
    const auto append = [&rows](std::vector<UsageInfoRow> more) {
        for (auto& row : more) rows.push_back(std::move(row));
    };
    if (museCode.plan) rows.push_back(UsageInfoRow::planRow(*museCode.plan, locale));
    if (museCode.email)
        rows.push_back(UsageInfoRow{"email", localized("Email", locale), *museCode.email, std::nullopt, std::nullopt});
    if (const auto& weekly = museCode.weekly) {
        append(UsageInfoRow::windowRows("weekly", localized("Weekly", locale), weekly->usedPercent, weekly->resetsAt,
                                        locale, timeZone, clock.now()));
    }
    if (const auto& session = museCode.session) {
        append(UsageInfoRow::windowRows("session", shortWindowLabel(session->durationSeconds), session->usedPercent,
                                        session->resetsAt, locale, timeZone, clock.now()));
    }
    // Depends on the weekly window alone: an answer with only a session shows the session rows and
    // then this notice.
    if (!museCode.weekly) rows.push_back(UsageInfoRow::unavailableRow(locale));
    rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

}  // namespace tallimo
