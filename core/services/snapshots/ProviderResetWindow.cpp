/*
 * Turns the usage answers of Codex, Claude and Kimi into one flat list of windows, each with an
 * id, a display name and an optional reset date. Windows without a known reset generally stay in
 * the list with an empty date. Ids are built from fixed words, the raw limit name or the list
 * position, while names are localized and may change with the language, so only the ids suit
 * matching between refreshes.
 */
#include "core/services/snapshots/ProviderResetWindow.h"

#include <algorithm>
#include <utility>

#include "core/platform/Localization.h"
#include "core/services/providers/claude/ClaudeUsageResponse.h"
#include "core/services/providers/codex/UsageResponse.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

// Codex and Kimi windows carry their reset as seconds since 1970.
std::optional<Date> unixResetDate(const std::optional<RateWindow>& window) {
    if (!window || !window->resetAt) return std::nullopt;
    return Date::fromUnix(*window->resetAt);
}

// Makes the raw name readable for display: "fast-lane" becomes "fast lane", followed by a
// separator and the window's own label. It works on a copy, so the raw name used in the id keeps
// its hyphens.
std::string extraLimitName(const std::string& limitName, const std::optional<RateWindow>& window) {
    std::string name = limitName;
    std::replace(name.begin(), name.end(), '-', ' ');
    name += " \u00b7 ";
    if (window) name += window->label(localized("Usage"));
    return name;
}

}  // namespace

// Session and weekly entries are listed even when the answer has no rate limit; both optionals
// then stay empty and so do the dates.
std::vector<ProviderResetWindow> ProviderResetWindow::codexWindows(const UsageResponse& response) {
    std::optional<RateWindow> session;
    std::optional<RateWindow> weekly;
    if (response.rateLimit) std::tie(session, weekly) = response.rateLimit->sessionAndWeeklyWindows();

    std::vector<ProviderResetWindow> windows{
        {"session", localized("Session"), unixResetDate(session)},
        {"weekly", localized("Weekly"), unixResetDate(weekly)},
    };
    if (response.additionalRateLimits) {
        for (const auto& extra : *response.additionalRateLimits) {
            const auto& primary = extra.rateLimit.primaryWindow;
            const auto& secondary = extra.rateLimit.secondaryWindow;
            // The name is kept unchanged in the id so the notifier finds the same window next time.
            windows.push_back({"extra-" + extra.limitName + "-primary", extraLimitName(extra.limitName, primary),
                               unixResetDate(primary)});
            windows.push_back({"extra-" + extra.limitName + "-secondary", extraLimitName(extra.limitName, secondary),
                               unixResetDate(secondary)});
        }
    }
    return windows;
}

// The list has a fixed length and order whatever the answer holds; a missing window only loses its
// date.
std::vector<ProviderResetWindow> ProviderResetWindow::claudeWindows(const ClaudeUsageResponse& response) {
    // A window reported without a utilization counts as absent.
    const auto dateOf = [](const std::optional<ClaudeUsageWindow>& window) -> std::optional<Date> {
        if (!window || !window->utilization) return std::nullopt;
        return window->resetDate();
    };
    return {
        {"session", localized("Current session"), dateOf(response.fiveHour)},
        {"weekly", localized("Current week"), dateOf(response.sevenDay)},
        {"oauth", localized("Current week · OAuth apps"), dateOf(response.sevenDayOAuthApps)},
        {"opus", localized("Current week · Opus"), dateOf(response.sevenDayOpus)},
        {"sonnet", localized("Current week · Sonnet"), dateOf(response.sevenDaySonnet)},
        {"fable", localized("Current week · Fable"), dateOf(response.sevenDayFable)},
        {"cowork", localized("Current week · Cowork"), dateOf(response.sevenDayCowork)},
    };
}

// Weekly and monthly entries come first and are always present. The short windows then come from
// one of two sources: the session pool when the answer has one, otherwise the list of limits.
std::vector<ProviderResetWindow> ProviderResetWindow::kimiWindows(const KimiUsageResponse& response) {
    const auto weekly = response.weeklyWindow();
    std::vector<ProviderResetWindow> windows{
        {"weekly", localized("Weekly"), weekly ? unixResetDate(weekly->window) : std::nullopt},
        {"monthly", localized("Monthly"), unixResetDate(response.monthlyWindow())},
    };

    if (response.pools && response.pools->session) {
        // The session pool is one window, however many limits the answer lists beside it.
        const auto session = response.sessionWindow();
        const std::optional<std::int64_t> seconds =
            session ? session->window.limitWindowSeconds : std::optional<std::int64_t>{};
        windows.push_back(
            {"session-0", shortWindowLabel(seconds), session ? unixResetDate(session->window) : std::nullopt});
        // Returning here keeps the listed limits from being added as well, which would produce a
        // second "session-0".
        return windows;
    }
    if (!response.limits) return windows;
    // The position in the list forms the id, so an entry without a window is still added rather
    // than skipped; skipping it would shift the ids of those after it.
    for (std::size_t index = 0; index < response.limits->size(); ++index) {
        const auto& limit = (*response.limits)[index];
        const std::optional<std::int64_t> seconds =
            limit.window ? windowSeconds(limit.window->duration, limit.window->timeUnit) : std::nullopt;
        // Two lengths are kept apart on purpose. The label's length stays empty when the limit
        // names no window, while rateWindow is given the default session length in that case.
        const std::int64_t length = limit.window ? limit.window->seconds() : kKimiSessionWindowSeconds;
        windows.push_back({"session-" + std::to_string(index), shortWindowLabel(seconds),
                           unixResetDate(limit.detail.rateWindow(length))});
    }
    return windows;
}

}  // namespace tallimo
