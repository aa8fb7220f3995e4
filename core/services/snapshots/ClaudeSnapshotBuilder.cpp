/*
 * Walks a Claude usage answer twice: first for the labelled rows, then for the headline fields.
 * The rows come from a fixed table of windows, framed by the account rows before it and the extra
 * usage and updated rows after it. The headline prefers the weekly window and falls back to the
 * session window, unless the field rules ask for the weekly one alone. Both passes share one test
 * of whether a window is reported, so a window without a utilization gets neither a row nor a
 * place in the default headline.
 */
#include "core/services/snapshots/ClaudeSnapshotBuilder.h"

#include <algorithm>
#include <array>

#include "core/platform/Localization.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

// A window without a utilization tells nothing and counts as not reported.
bool isReported(const std::optional<ClaudeUsageWindow>& window) { return window && window->utilization.has_value(); }

// Ties a window of the answer to its row. The pointer to member lets one loop read every listed
// window; `id` is also the stem of the reset row's id, and `label` is the key handed to
// `localized`.
struct WindowEntry {
    std::optional<ClaudeUsageWindow> ClaudeUsageResponse::*window;
    const char* id;
    const char* label;
};

// The order here is the order of the rows. Each id has to stay unique, because two rows are named
// after it.
constexpr std::array<WindowEntry, 7> kWindows = {{
    {&ClaudeUsageResponse::fiveHour, "session", "Current session"},
    {&ClaudeUsageResponse::sevenDay, "week", "Current week"},
    {&ClaudeUsageResponse::sevenDayOAuthApps, "oauth", "Current week \u00b7 OAuth apps"},
    {&ClaudeUsageResponse::sevenDayOpus, "opus", "Current week \u00b7 Opus"},
    {&ClaudeUsageResponse::sevenDaySonnet, "sonnet", "Current week \u00b7 Sonnet"},
    {&ClaudeUsageResponse::sevenDayFable, "fable", "Current week \u00b7 Fable"},
    {&ClaudeUsageResponse::sevenDayCowork, "cowork", "Current week \u00b7 Cowork"},
}};

}  // namespace

ConnectionUsageSnapshot ClaudeSnapshotBuilder::build(const ClaudeUsageResponse& claude, const std::string& email,
                                                     const std::string& organization, std::optional<Date> lastUpdated,
                                                     const std::string& locale, const std::string& timeZone, Date now,
                                                     const SnapshotFieldRules& rules) {
    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    auto& rows = snapshot.rows;

    if (!email.empty()) rows.push_back(UsageInfoRow::textRow("email", localized("Email", locale), email));
    if (!organization.empty())
        rows.push_back(UsageInfoRow::textRow("org", localized("Organization", locale), organization));

    for (const auto& entry : kWindows) {
        const auto& window = claude.*entry.window;
        if (!isReported(window)) continue;
        const double used = *window->utilization;
        rows.push_back(UsageInfoRow::percentRow(entry.id, localized(entry.label, locale), used));
        // A window without a reset date gets its percent row only. With one, "opus" is followed by
        // a row with the id "opus-reset".
        if (const auto reset = window->resetDate())
            rows.push_back(
                UsageInfoRow::textRow(std::string(entry.id) + "-reset", localized("Reset at", locale),
                                      resetDateText(reset, textLocale("Reset at", locale), timeZone, now, false)));
    }

    if (claude.extraUsage) {
        const auto& extra = *claude.extraUsage;
        rows.push_back(UsageInfoRow::textRow("extra-enabled", localized("Extra usage", locale),
                                             localized(extra.isEnabled ? "Yes" : "No", locale)));
        // While extra usage is off, the Yes/No row stands alone and any limit or utilization in
        // the answer is not shown. While it is on, the limit row is present even without a limit
        // and then reads "Unlimited"; a limit of 5000 is shown as 50.
        if (extra.isEnabled) {
            if (extra.utilization)
                rows.push_back(UsageInfoRow::percentRow("extra-used", localized("Extra used", locale),
                                                        *extra.utilization, localized("Extra remaining", locale)));
            // The limit comes in cents of a dollar.
            rows.push_back(UsageInfoRow::textRow(
                "extra-limit", localized("Monthly limit", locale),
                extra.monthlyLimit ? currencyText(*extra.monthlyLimit / 100, textLocale("Monthly limit", locale))
                                   : localized("Unlimited", locale)));
        }
    }

    // Depends on the windows alone, so an e-mail or extra usage row does not keep this one away.
    if (!claude.firstReportedWindow())
        rows.push_back(
            UsageInfoRow::textRow("unavailable", localized("Usage", locale), localized("Unavailable", locale)));
    rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));

    const bool hasWeek = isReported(claude.sevenDay);
    const bool hasSession = isReported(claude.fiveHour);
    snapshot.segmentLabel = localized(hasWeek ? "Weekly" : hasSession ? "Session" : "Usage", locale);
    if (hasWeek) snapshot.weeklyUsedPercent = claude.sevenDay->utilization;
    if (hasSession) {
        snapshot.sessionUsedPercent = claude.fiveHour->utilization;
        snapshot.nearestResetAt = claude.fiveHour->resetDate();
    }
    // With a week at 30 and a session at 80 the headline is 30; with the session alone it is 80;
    // with neither it stays empty.
    snapshot.usedPercent = hasWeek ? snapshot.weeklyUsedPercent : snapshot.sessionUsedPercent;
    if (hasWeek) snapshot.resetAt = claude.sevenDay->resetDate();
    // Also covers a reported week that carries no reset date: the percentage is then the week's
    // and the reset the session's.
    if (!snapshot.resetAt && hasSession) snapshot.resetAt = claude.fiveHour->resetDate();
    // Replaces the values chosen above and so has to come after them. Here the session does not
    // stand in for a missing week, and resets are taken from windows even when they carry no
    // utilization.
    if (rules.claudeWeeklyHeadline) {
        snapshot.usedPercent = claude.sevenDay ? claude.sevenDay->utilization : std::nullopt;
        snapshot.resetAt = claude.sevenDay ? claude.sevenDay->resetDate() : std::nullopt;
        snapshot.nearestResetAt = claude.fiveHour ? claude.fiveHour->resetDate() : std::nullopt;
    }
    if (isReported(claude.sevenDayFable)) {
        snapshot.fableUsedPercent = claude.sevenDayFable->utilization;
        snapshot.fableResetAt = claude.sevenDayFable->resetDate();
    }
    return snapshot;
}

}  // namespace tallimo
