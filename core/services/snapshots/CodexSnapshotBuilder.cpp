/*
 * Builds the Codex snapshot from the session and weekly windows of the main limit, any additional
 * limits, the credits and the separately fetched reset credits. The two main windows are picked
 * once at the start and serve both the rows and the headline fields, where the weekly window
 * leads. Additional limits get rows of their own but touch the headline fields only through the
 * soonest reset, and only when the field rules ask for it. That rule is applied last, over the
 * default nearest reset.
 */
#include "core/services/snapshots/CodexSnapshotBuilder.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

// Takes the text by value, so the caller's string in the usage answer stays unchanged.
std::string replacingAll(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// An absent window and a window without a reset time both give nothing, so callers need not test
// the window first.
std::optional<Date> resetDate(const std::optional<RateWindow>& window) {
    if (!window || !window->resetAt) return std::nullopt;
    return Date::fromUnix(*window->resetAt);
}

// The soonest reset not earlier than `now` among the main limit's windows and every additional
// limit's, in the answer's order.
std::optional<Date> soonestResetAhead(const UsageResponse& codex, Date now) {
    std::optional<double> soonest;
    const auto consider = [&](const std::optional<RateWindow>& window) {
        // A reset exactly at `now` still counts as ahead. With `now` at 1000 and resets at 900,
        // 1500 and 1200, the first is dropped and 1200 wins.
        if (!window || !window->resetAt || *window->resetAt < now.unixSeconds()) return;
        if (!soonest || *window->resetAt < *soonest) soonest = window->resetAt;
    };
    const auto considerLimit = [&](const RateLimitInfo& limit) {
        consider(limit.primaryWindow);
        consider(limit.secondaryWindow);
    };
    if (codex.rateLimit) considerLimit(*codex.rateLimit);
    if (codex.additionalRateLimits) {
        for (const auto& extra : *codex.additionalRateLimits) considerLimit(extra.rateLimit);
    }
    if (!soonest) return std::nullopt;
    return Date::fromUnix(*soonest);
}

}  // namespace

ConnectionUsageSnapshot CodexSnapshotBuilder::build(const UsageResponse& codex,
                                                    const std::optional<ResetCreditsResponse>& resetCredits,
                                                    std::optional<Date> lastUpdated, const std::string& locale,
                                                    const std::string& timeZone, Date now,
                                                    const SnapshotFieldRules& rules) {
    std::optional<RateWindow> session;
    std::optional<RateWindow> weekly;
    // Without a main limit both windows stay empty, and the window rows and headline percentages
    // drop out with them.
    if (codex.rateLimit) std::tie(session, weekly) = codex.rateLimit->sessionAndWeeklyWindows();
    // Both operands are lvalues of the same type, so this refers to one of the two locals and
    // copies nothing. Changing `session` or `weekly` further down would change `main` too.
    const std::optional<RateWindow>& main = weekly ? weekly : session;

    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    auto& rows = snapshot.rows;

    // Underscores become spaces before the words are capitalized, so "a_b" is passed on as the two
    // words "a b".
    if (codex.planType)
        rows.push_back(UsageInfoRow::textRow("plan", localized("Plan", locale),
                                             capitalizedWords(replacingAll(*codex.planType, '_', ' '), locale)));
    if (session) {
        rows.push_back(
            UsageInfoRow::percentRow("session", session->label(localized("Session", locale)), session->usedPercent));
        // Added even when the window has no reset time; `resetDateText` then receives an empty
        // date and supplies the wording.
        rows.push_back(UsageInfoRow::textRow(
            "session-reset", localized("Session reset", locale),
            resetDateText(resetDate(session), textLocale("Session reset", locale), timeZone, now, false)));
    }
    if (weekly) {
        rows.push_back(
            UsageInfoRow::percentRow("weekly", weekly->label(localized("Weekly", locale)), weekly->usedPercent));
        rows.push_back(UsageInfoRow::textRow(
            "weekly-reset", localized("Weekly reset", locale),
            resetDateText(resetDate(weekly), textLocale("Weekly reset", locale), timeZone, now, false)));
    }
    if (codex.additionalRateLimits) {
        const auto& extras = *codex.additionalRateLimits;
        for (std::size_t index = 0; index < extras.size(); ++index) {
            const auto& limit = extras[index].rateLimit;
            // One row per additional limit: the secondary window is used only when there is no
            // primary one.
            const auto& window = limit.primaryWindow ? limit.primaryWindow : limit.secondaryWindow;
            if (!window) continue;  // skipped, but its index still counts so ids stay put
            // With three limits of which the middle one has no window, the ids are "extra-0" and
            // "extra-2".
            rows.push_back(UsageInfoRow::percentRow("extra-" + std::to_string(index),
                                                    replacingAll(extras[index].limitName, '-', ' '),
                                                    window->usedPercent));
        }
    }
    if (codex.credits) {
        rows.push_back(UsageInfoRow::textRow("credits", localized("Credits", locale),
                                             codex.credits->balanceText(textLocale("Credits", locale))));
        // An answer that does not say whether credits are unlimited gets no row, which differs
        // from an explicit "No".
        if (codex.credits->unlimited)
            rows.push_back(UsageInfoRow::textRow("unlimited", localized("Unlimited", locale),
                                                 localized(*codex.credits->unlimited ? "Yes" : "No", locale)));
    }
    // An absent response leaves the count at 0 and adds no row, while a response without usable
    // credits shows a row reading 0. The count is taken from the filtered list, so the two fields
    // agree.
    if (resetCredits) {
        snapshot.availableResetCredits = resetCredits->availableCredits(now);
        snapshot.resetCredits = static_cast<std::int64_t>(snapshot.availableResetCredits.size());
        rows.push_back(UsageInfoRow::textRow("reset-credits", localized("Reset credits", locale),
                                             std::to_string(snapshot.resetCredits)));
    }
    rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));

    snapshot.segmentLabel = main ? main->label(localized("Session", locale)) : localized("Usage", locale);
    if (main) {
        snapshot.usedPercent = main->usedPercent;
        snapshot.resetAt = resetDate(main);
    }
    if (weekly) snapshot.weeklyUsedPercent = weekly->usedPercent;
    if (session) snapshot.sessionUsedPercent = session->usedPercent;
    // By default the session's reset is taken even when it has already passed; the weekly one
    // steps in only when the session has none.
    snapshot.nearestResetAt = resetDate(session) ? resetDate(session) : resetDate(weekly);
    // Under this rule the additional limits compete as well. If no reset lies ahead, the session's
    // own reset is used, past or absent, and the weekly one is not a fallback here.
    if (rules.codexSoonestResetAhead) {
        if (const auto soonest = soonestResetAhead(codex, now))
            snapshot.nearestResetAt = soonest;
        else
            snapshot.nearestResetAt = resetDate(session);
    }
    return snapshot;
}

}  // namespace tallimo
