/*
 * Turns a usage record that holds a list of windows into a snapshot with summary fields and text
 * rows. Each builder fills the headline and session fields by list position, then looks up the
 * weekly window, and for Command Code the monthly one, by kind, so one window can feed both sets
 * of fields. The whole record is copied into the snapshot as well. The rows are appended in
 * display order and close with the time of the update.
 */
#include "core/services/snapshots/WindowListSnapshotBuilders.h"

#include <algorithm>
#include <utility>

#include "core/platform/Localization.h"
#include "core/services/snapshots/SnapshotFormatting.h"

namespace tallimo {

namespace {

// Takes `more` by value so that a temporary list gives up its strings instead of having them
// copied.
void appendRows(std::vector<UsageInfoRow>& rows, std::vector<UsageInfoRow> more) {
    for (auto& row : more) rows.push_back(std::move(row));
}

// The headline and session fields every window-list record shares.
template <typename Usage>
void applyListHeadline(ConnectionUsageSnapshot& snapshot, const Usage& usage, const std::string& firstTitle,
                       const std::string& locale) {
    // With no windows the percent, reset and session fields stay as the snapshot was created; only
    // the label is set.
    if (usage.windows.empty()) {
        snapshot.segmentLabel = localized("Usage", locale);
        return;
    }
    const auto& first = usage.windows.front();
    snapshot.segmentLabel = firstTitle;
    snapshot.usedPercent = first.usedPercent;
    snapshot.resetAt = first.resetsAt;
    if (const auto second = usage.secondaryWindow()) {
        snapshot.sessionUsedPercent = second->usedPercent;
        snapshot.nearestResetAt = second->resetsAt;
    }
}

}  // namespace

ConnectionUsageSnapshot snapshotForOpenCodeGo(const OpenCodeGoUsage& openCodeGo, std::optional<Date> lastUpdated,
                                              const std::string& locale, const std::string& timeZone,
                                              const Clock& clock) {
    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    // The title is worked out before the call, so the empty list has to be caught here too:
    // front() on an empty vector is undefined.
    applyListHeadline(snapshot, openCodeGo,
                      openCodeGo.windows.empty() ? std::string() : title(openCodeGo.windows.front().kind, locale),
                      locale);
    // Found by kind, not by position: with a session window first and a weekly one second, the
    // weekly percent lands both here and in sessionUsedPercent.
    if (const auto weekly = openCodeGo.window(OpenCodeGoWindowKind::weekly))
        snapshot.weeklyUsedPercent = weekly->usedPercent;
    snapshot.openCodeGoUsage = openCodeGo;

    for (const auto& window : openCodeGo.windows) {
        appendRows(snapshot.rows,
                   UsageInfoRow::windowRows(std::string(rawValue(window.kind)), title(window.kind, locale),
                                            window.usedPercent, window.resetsAt, locale, timeZone, clock.now()));
    }
    // Stays last, and is added even when there are no windows or no fetch time.
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

ConnectionUsageSnapshot snapshotForCommandCode(const CommandCodeUsage& commandCode, std::optional<Date> lastUpdated,
                                               const std::string& locale, const std::string& timeZone,
                                               const Clock& clock) {
    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    applyListHeadline(snapshot, commandCode,
                      commandCode.windows.empty() ? std::string() : title(commandCode.windows.front().kind), locale);
    if (const auto weekly = commandCode.window(CommandCodeWindowKind::weekly))
        snapshot.weeklyUsedPercent = weekly->usedPercent;
    if (const auto monthly = commandCode.window(CommandCodeWindowKind::monthly)) {
        snapshot.monthlyUsedPercent = monthly->usedPercent;
        snapshot.monthlyResetAt = monthly->resetsAt;
    }
    snapshot.commandCodeUsage = commandCode;

    if (commandCode.planName) snapshot.rows.push_back(UsageInfoRow::planRow(*commandCode.planName, locale));
    for (const auto& window : commandCode.windows) {
        appendRows(snapshot.rows,
                   UsageInfoRow::windowRows(std::string(rawValue(window.kind)), title(window.kind), window.usedPercent,
                                            window.resetsAt, locale, timeZone, clock.now()));
    }
    // With a total of 20 and 5 remaining, used is 15 and left is 5. With 25 remaining, the
    // difference of -5 is raised to 0, so left is 20. With -3 remaining, 23 is cut to 20 and left
    // is 0.
    if (const auto total = commandCode.monthlyCreditsTotal) {
        // A remaining amount above the total (a top-up) counts as nothing used.
        const double used = std::min(std::max(*total - commandCode.monthlyCreditsRemaining, 0.0), *total);
        const double left = std::max(*total - used, 0.0);
        constexpr const char* kUsed = "Monthly credits";
        constexpr const char* kLeft = "Monthly credits remaining";
        // The label helps choose the locale of the amount, so each half of the row passes the
        // label it is shown with.
        const auto dollars = [&](double amount, const char* label) {
            return currencyText(amount, textLocale(label, locale));
        };
        snapshot.rows.push_back(UsageInfoRow{
            "monthly-credits", localized(kUsed, locale), dollars(used, kUsed) + " / " + dollars(*total, kUsed),
            dollars(left, kLeft) + " / " + dollars(*total, kLeft), localized(kLeft, locale)});
    }
    // Purchased credits have no total to measure against, so the row leaves its remaining side
    // empty.
    if (commandCode.purchasedCredits > 0) {
        snapshot.rows.push_back(
            UsageInfoRow{"purchased-credits", localized("Purchased credits", locale),
                         currencyText(commandCode.purchasedCredits, textLocale("Purchased credits", locale)),
                         std::nullopt, std::nullopt});
    }
    // Tests the windows alone: the row appears even when plan or credit rows were added above.
    if (commandCode.windows.empty()) snapshot.rows.push_back(UsageInfoRow::unavailableRow(locale));
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

}  // namespace tallimo
