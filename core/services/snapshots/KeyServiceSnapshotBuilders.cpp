/*
 * Builds the snapshots of Qoder, MiniMax, DeepSeek and GLM. Each builder starts from a base that
 * holds only the refresh time, fills the headline fields, appends its rows and closes with the
 * updated row. MiniMax and GLM share two templates, one for the headline and one for window rows,
 * which work on any record with the same member names. Qoder and DeepSeek report amounts instead
 * of windows and write their rows directly. Qoder, MiniMax and DeepSeek also keep a copy of the
 * service's record in the snapshot.
 */
#include "core/services/snapshots/KeyServiceSnapshotBuilders.h"

#include <cmath>
#include <memory>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"

namespace tallimo {

namespace {

ConnectionUsageSnapshot baseSnapshot(std::optional<Date> lastUpdated) {
    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    return snapshot;
}

// The platform's medium date and short time style in `locale` and `timeZone` ("Mar 5, 2026, 3:07 PM").
std::string mediumDateShortTime(Date date, const std::string& locale, const std::string& timeZone) {
    // A NaN or infinite date has no calendar form and gives an empty text.
    if (!std::isfinite(date.secondsSinceReferenceDate)) return {};
    // ICU hands over ownership of the new format, which the smart pointer takes, and returns null
    // when it cannot create one.
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::createCanonical(locale.c_str())));
    if (!format) return {};
    // The format takes ownership of the time zone, so it must not be deleted here. ICU answers an
    // unknown zone name with a GMT zone, not with null.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    icu::UnicodeString text;
    // ICU counts time in milliseconds since the Unix epoch, so 1.5 seconds is passed as 1500.
    format->format(date.unixSeconds() * 1000.0, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// `more` is taken by value, so its rows can be moved out without touching anything the caller
// still holds.
void appendRows(std::vector<UsageInfoRow>& rows, std::vector<UsageInfoRow> more) {
    for (auto& row : more) rows.push_back(std::move(row));
}

// A window with a used share and an optional reset, as GLM and MiniMax records hold them.
template <typename Window>
void appendWindow(ConnectionUsageSnapshot& snapshot, const std::optional<Window>& window, const std::string& id,
                  const std::string& label, const std::string& locale, const std::string& timeZone,
                  const Clock& clock) {
    if (!window) return;
    // The current time is read from the clock anew for each window, and an absent window returns
    // before reading it.
    appendRows(snapshot.rows, UsageInfoRow::windowRows(id, label, window->usedPercent, window->resetsAt, locale,
                                                       timeZone, clock.now()));
}

// GLM and MiniMax share their headline rule: the weekly window leads; without it the session window
// becomes the headline and the session field stays empty.
template <typename Usage>
void applyWeeklyOrSessionHeadline(ConnectionUsageSnapshot& snapshot, const Usage& usage, const std::string& locale) {
    // With a week at 30 and a session at 80, the headline is 30 and the session field 80. With the
    // session alone, the headline is 80 and both the weekly and session fields stay empty, so the
    // same figure is not reported twice.
    if (usage.weekly) {
        snapshot.segmentLabel = localized("Weekly", locale);
        snapshot.usedPercent = usage.weekly->usedPercent;
        snapshot.weeklyUsedPercent = usage.weekly->usedPercent;
        snapshot.resetAt = usage.weekly->resetsAt;
        if (usage.session) snapshot.sessionUsedPercent = usage.session->usedPercent;
    } else {
        // Set even when there is no session window either; the snapshot then has a label but no
        // percentage.
        snapshot.segmentLabel = localized("5-hour limit", locale);
        if (usage.session) {
            snapshot.usedPercent = usage.session->usedPercent;
            snapshot.resetAt = usage.session->resetsAt;
        }
    }
    // The nearest reset is the session's whichever window leads, and stays empty without a
    // session.
    if (usage.session) snapshot.nearestResetAt = usage.session->resetsAt;
}

}  // namespace

ConnectionUsageSnapshot snapshotForQoder(const QoderUsage& qoder, std::optional<Date> lastUpdated,
                                         const std::string& locale, const std::string& timeZone) {
    ConnectionUsageSnapshot snapshot = baseSnapshot(lastUpdated);
    snapshot.segmentLabel = localized("Credits", locale);
    snapshot.usedPercent = qoder.usedPercent;
    snapshot.qoderUsage = qoder;

    // Added unconditionally, unlike the plan rows of MiniMax and GLM, whose plan is optional.
    snapshot.rows.push_back(UsageInfoRow::planRow(qoder.plan, locale));
    for (const auto& quota : qoder.quotas) {
        // The amounts read in the language of their title.
        const std::string label = title(quota.kind, locale);
        // Derived from the title just looked up, so a title and its figures do not mix languages.
        const std::string figures = shownTextLocale(label, locale);
        // The flag passed to `formattedAmount` is the only difference between the two figures. The
        // id joins the prefix to the quota kind's raw value, so it does not change with the
        // language.
        snapshot.rows.push_back(UsageInfoRow{"qoder-" + std::string(rawValue(quota.kind)), label,
                                             quota.formattedAmount(false, figures),
                                             quota.formattedAmount(true, figures), std::nullopt});
    }
    if (qoder.expiresAt) {
        snapshot.rows.push_back(UsageInfoRow{"expires", localized("Expires at", locale),
                                             mediumDateShortTime(*qoder.expiresAt, locale, timeZone), std::nullopt,
                                             std::nullopt});
    }
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

ConnectionUsageSnapshot snapshotForMiniMax(const MiniMaxUsage& miniMax, std::optional<Date> lastUpdated,
                                           const std::string& locale, const std::string& timeZone, const Clock& clock) {
    ConnectionUsageSnapshot snapshot = baseSnapshot(lastUpdated);
    applyWeeklyOrSessionHeadline(snapshot, miniMax, locale);
    snapshot.miniMaxUsage = miniMax;

    if (miniMax.plan) snapshot.rows.push_back(UsageInfoRow::planRow(*miniMax.plan, locale));
    // This row has an id of its own, so it cannot clash with the "weekly" rows should the record
    // hold a weekly window as well.
    if (miniMax.weeklyUnlimited) {
        snapshot.rows.push_back(UsageInfoRow{"weekly-unlimited", localized("Weekly", locale),
                                             localized("Unlimited", locale), std::nullopt, std::nullopt});
    }
    // The weekly rows come before the session rows, in the same order of precedence as the
    // headline.
    appendWindow(snapshot, miniMax.weekly, "weekly", localized("Weekly", locale), locale, timeZone, clock);
    appendWindow(snapshot, miniMax.session, "session", localized("5-hour limit", locale), locale, timeZone, clock);
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

ConnectionUsageSnapshot snapshotForDeepSeek(const DeepSeekBalance& deepSeek, std::optional<Date> lastUpdated,
                                            const std::string& locale, const std::string& timeZone) {
    // A balance has no used share, so the percentage and reset fields stay empty and the amounts
    // appear only in the record and the rows.
    ConnectionUsageSnapshot snapshot = baseSnapshot(lastUpdated);
    snapshot.segmentLabel = localized("Total balance", locale);
    snapshot.deepSeekBalance = deepSeek;

    // In the balance's own currency, each amount in the language of its label.
    const auto money = [&](const Decimal& amount, const char* label) {
        // The decimal becomes a double only for display; the exact amounts remain in the copied
        // record.
        return currencyText(amount.toDouble(), textLocale(label, locale), deepSeek.currency);
    };
    snapshot.rows.push_back(UsageInfoRow{"granted", localized("Granted", locale), money(deepSeek.granted, "Granted"),
                                         std::nullopt, std::nullopt});
    snapshot.rows.push_back(UsageInfoRow{"topped-up", localized("Topped", locale), money(deepSeek.toppedUp, "Topped"),
                                         std::nullopt, std::nullopt});
    // Availability is mentioned only when the balance cannot be used, so a usable one adds no
    // status row.
    if (!deepSeek.isAvailable) {
        snapshot.rows.push_back(UsageInfoRow{"availability", localized("Status", locale),
                                             localized("Balance unavailable for API calls", locale), std::nullopt,
                                             std::nullopt});
    }
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

ConnectionUsageSnapshot snapshotForGLM(const GLMUsage& glm, std::optional<Date> lastUpdated, const std::string& locale,
                                       const std::string& timeZone, const Clock& clock,
                                       const SnapshotFieldRules& rules) {
    ConnectionUsageSnapshot snapshot = baseSnapshot(lastUpdated);
    applyWeeklyOrSessionHeadline(snapshot, glm, locale);
    // Has to follow the headline step, which sets the nearest reset from the session. The fallback
    // applies both when there is no session window and when the session has no reset: with a
    // weekly reset on Friday and none for the session, Friday is used.
    if (rules.glmWeeklyResetFallback && !snapshot.nearestResetAt && glm.weekly) {
        snapshot.nearestResetAt = glm.weekly->resetsAt;
    }
    // The MCP window fills only its own two fields and does not stand in for a missing weekly or
    // session headline.
    if (glm.mcp) {
        snapshot.mcpUsedPercent = glm.mcp->usedPercent;
        snapshot.mcpResetAt = glm.mcp->resetsAt;
    }

    if (glm.plan) snapshot.rows.push_back(UsageInfoRow::planRow(*glm.plan, locale));
    appendWindow(snapshot, glm.weekly, "weekly", localized("Weekly", locale), locale, timeZone, clock);
    appendWindow(snapshot, glm.session, "session", localized("5-hour limit", locale), locale, timeZone, clock);
    appendWindow(snapshot, glm.mcp, "mcp", "MCP", locale, timeZone, clock);
    snapshot.rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));
    return snapshot;
}

}  // namespace tallimo
