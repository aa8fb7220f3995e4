/*
 * Builds the Kimi snapshot in two passes over the same three optional windows: first the ordered
 * display rows, then the headline and summary fields. The weekly window leads, and the monthly and
 * then the session window stand in when it is absent. The short window's length is settled before
 * either pass, because it names the session rows, can become the headline label and is stored in
 * the snapshot. Small helpers derive whichever of the used and remaining counts the answer leaves
 * out.
 */
#include "core/services/snapshots/KimiSnapshotBuilder.h"

#include <algorithm>
#include <string_view>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

constexpr const char* kSeparator = " \u00b7 ";

std::optional<Date> resetDate(const RateWindow& window) {
    if (!window.resetAt) return std::nullopt;
    return Date::fromUnix(*window.resetAt);
}

// The reported used count wins; otherwise it is derived, so a limit of 100 with 30 remaining gives
// 70. With neither count the result is 0. The clamp covers a remaining count above the limit,
// which would otherwise show negative usage.
double usedCount(const KimiUsageDetail& counts) {
    double used = 0;
    if (counts.used)
        used = *counts.used;
    else if (counts.remaining)
        used = counts.limit - *counts.remaining;
    return std::max(used, 0.0);
}

// The mirror of usedCount: the reported remaining count wins, else a limit of 100 with 120 used
// gives 0, not -20. A negative used count is ignored, which leaves the whole limit and agrees with
// the 0 that usedCount returns for it.
double remainingCount(const KimiUsageDetail& counts) {
    double remaining = counts.limit;
    if (counts.remaining)
        remaining = *counts.remaining;
    else if (counts.used && *counts.used >= 0)
        remaining = counts.limit - *counts.used;
    return std::max(remaining, 0.0);
}

// A count, grouped, in the language of the words `key` beside it.
std::string countText(double count, std::string_view key, const std::string& locale) {
    return formatNumber(count, 0, 0, textLocale(key, locale));
}

// The resolved session window's own length wins. Failing that, the first listed limit supplies it,
// so a length can be known even when no session window was resolved. Empty when neither source has
// one.
std::optional<std::int64_t> shortWindowLength(const KimiUsageResponse& kimi,
                                              const std::optional<KimiUsageResponse::ResolvedWindow>& session) {
    if (session && session->window.limitWindowSeconds) return session->window.limitWindowSeconds;
    if (!kimi.limits || kimi.limits->empty()) return std::nullopt;
    const auto& first = kimi.limits->front();
    if (!first.window) return std::nullopt;
    return windowSeconds(first.window->duration, first.window->timeUnit);
}

}  // namespace

ConnectionUsageSnapshot KimiSnapshotBuilder::build(const KimiUsageResponse& kimi, std::optional<Date> lastUpdated,
                                                   const std::string& locale, const std::string& timeZone, Date now,
                                                   const SnapshotFieldRules& rules) {
    const auto weekly = kimi.weeklyWindow();
    const auto session = kimi.sessionWindow(rules.kimiLimitLength);
    const auto monthly = kimi.monthlyWindow();
    const auto shortSeconds = shortWindowLength(kimi, session);
    const std::string shortLabel = shortWindowLabel(shortSeconds);

    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    auto& rows = snapshot.rows;
    const std::string resetAtText = localized("Reset at", locale);

    if (weekly) {
        rows.push_back(UsageInfoRow::percentRow("week", localized("Current week", locale), weekly->window.usedPercent));
        // A window can carry a percentage without counts. Only the two count rows depend on them;
        // the reset row below is added either way.
        if (weekly->counts) {
            rows.push_back(UsageInfoRow::textRow("week-used", localized("Requests used", locale),
                                                 countText(usedCount(*weekly->counts), "Requests used", locale)));
            rows.push_back(
                UsageInfoRow::textRow("week-remaining", localized("Requests remaining", locale),
                                      countText(remainingCount(*weekly->counts), "Requests remaining", locale)));
        }
        rows.push_back(UsageInfoRow::textRow(
            "week-reset", localized("Weekly reset", locale),
            resetDateText(resetDate(weekly->window), textLocale("Weekly reset", locale), timeZone, now, false)));
    }
    if (monthly) {
        const std::string monthlyText = localized("Monthly", locale);
        rows.push_back(UsageInfoRow::percentRow("month", monthlyText, monthly->usedPercent));
        rows.push_back(UsageInfoRow::textRow(
            "month-reset", monthlyText + kSeparator + resetAtText,
            resetDateText(resetDate(*monthly), textLocale("Reset at", locale), timeZone, now, false)));
    }
    if (session) {
        rows.push_back(UsageInfoRow::percentRow("session", shortLabel, session->window.usedPercent));
        if (session->counts) {
            rows.push_back(UsageInfoRow::textRow("session-used", shortLabel + kSeparator + localized("Used", locale),
                                                 countText(usedCount(*session->counts), "Used", locale)));
            rows.push_back(UsageInfoRow::textRow("session-remaining",
                                                 shortLabel + kSeparator + localized("Remaining", locale),
                                                 countText(remainingCount(*session->counts), "Remaining", locale)));
        }
        rows.push_back(UsageInfoRow::textRow(
            "session-reset", shortLabel + kSeparator + resetAtText,
            resetDateText(resetDate(session->window), textLocale("Reset at", locale), timeZone, now, false)));
    }
    // Added unconditionally, so an answer without any window still yields this row.
    rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));

    // The first present window becomes the headline. With none, the headline percentage, reset and
    // length keep their default values.
    std::optional<RateWindow> main;
    if (weekly)
        main = weekly->window;
    else if (monthly)
        main = monthly;
    else if (session)
        main = session->window;

    // This must choose in the same order as the selection of main above, or the label would name a
    // different window from the one the figures describe.
    snapshot.segmentLabel = weekly ? localized("Weekly", locale) : monthly ? localized("Monthly", locale) : shortLabel;
    if (main) {
        snapshot.usedPercent = main->usedPercent;
        snapshot.resetAt = resetDate(*main);
        snapshot.primaryWindowSeconds = main->limitWindowSeconds;
    }
    if (weekly) snapshot.weeklyUsedPercent = weekly->window.usedPercent;
    if (monthly) {
        snapshot.monthlyUsedPercent = monthly->usedPercent;
        snapshot.monthlyResetAt = resetDate(*monthly);
    }
    // A lone session window is the headline already; it does not count twice.
    if (session && (weekly || monthly)) {
        snapshot.sessionUsedPercent = session->window.usedPercent;
        snapshot.nearestResetAt = resetDate(session->window);
    }
    // Set outside the session branch because the length may come from the listed limits alone.
    snapshot.shortWindowSeconds = shortSeconds;
    return snapshot;
}

}  // namespace tallimo
