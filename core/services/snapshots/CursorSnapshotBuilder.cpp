/*
 * Turns a Cursor usage answer into rows of used and remaining amounts and then into the headline
 * fields. Optional parts of the answer add a row only when they hold something worth showing, and
 * a placeholder row appears if none of them did. The reset and updated rows close the list in any
 * case. The headline fields are copied straight from the answer rather than from the rows, so a
 * total shown in dollars still has a percentage as its headline when the answer carries one.
 */
#include "core/services/snapshots/CursorSnapshotBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/platform/Localization.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

// Joins an amount to its limit, as in "120 / 500".
constexpr const char* kPair = " / ";

// A request count as a whole number (halves away from zero); nothing for a value no integer holds.
std::optional<std::string> countText(double count) {
    const double rounded = std::round(count);
    // The bounds are 2^63 and -2^63, which a double holds exactly. The upper one is excluded
    // because the largest 64-bit integer is one less; converting a value outside this range would
    // be undefined behaviour. A NaN or infinite count is caught by the first test.
    if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(rounded));
}

std::optional<UsageInfoRow> requestsRow(const CursorUsageResponse& cursor, const std::string& locale) {
    // Written as a negated comparison so that a NaN limit is turned away along with zero and
    // negative ones.
    if (!cursor.requestsUsed || !cursor.requestsLimit || !(*cursor.requestsLimit > 0)) return std::nullopt;
    const double used = *cursor.requestsUsed;
    const double limit = *cursor.requestsLimit;
    const auto usedText = countText(used);
    const auto limitText = countText(limit);
    // Overuse leaves zero rather than a negative rest: 520 used of 500 gives "520 / 500" and "0 /
    // 500".
    const auto leftText = countText(std::max(limit - used, 0.0));
    // The row needs all three figures; one that cannot be written drops the whole row.
    if (!usedText || !limitText || !leftText) return std::nullopt;
    // The used text comes first, then the remaining text, and last the label that belongs to the
    // remaining text.
    return UsageInfoRow{"requests", localized("Requests", locale), *usedText + kPair + *limitText,
                        *leftText + kPair + *limitText, localized("Requests remaining", locale)};
}

}  // namespace

ConnectionUsageSnapshot CursorSnapshotBuilder::build(const CursorUsageResponse& cursor, std::optional<Date> lastUpdated,
                                                     const std::string& locale, const std::string& timeZone, Date now) {
    // Cursor gives its amounts in dollars; each reads in the language of the words beside it.
    const auto money = [&locale](double amount, const char* label) {
        // `label` is the key of the words the amount stands beside, so used and remaining amounts
        // are each looked up with their own.
        return currencyText(amount, textLocale(label, locale));
    };

    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    auto& rows = snapshot.rows;

    if (cursor.planName && !cursor.planName->empty())
        rows.push_back(UsageInfoRow::textRow("plan", localized("Plan", locale), *cursor.planName));

    const std::string includedLabel = localized("Included usage", locale);
    // Dollars are shown only when the answer asks for them and gives both amounts; otherwise the
    // percentage fills the same "total" row, if there is one. Using 12 of 20 dollars gives 12 / 20
    // used and 8 / 20 remaining.
    if (cursor.usesDollarTotal && cursor.totalUsedDollars && cursor.totalLimitDollars) {
        const double used = *cursor.totalUsedDollars;
        const double limit = *cursor.totalLimitDollars;
        constexpr const char* kUsed = "Included usage";
        constexpr const char* kLeft = "Included remaining";
        rows.push_back(UsageInfoRow{"total", includedLabel, money(used, kUsed) + kPair + money(limit, kUsed),
                                    money(std::max(limit - used, 0.0), kLeft) + kPair + money(limit, kLeft),
                                    localized(kLeft, locale)});
    } else if (cursor.usedPercent) {
        rows.push_back(UsageInfoRow::percentRow("total", includedLabel, *cursor.usedPercent,
                                                localized("Included remaining", locale)));
    }
    if (cursor.autoPercent) rows.push_back(UsageInfoRow::percentRow("auto", "Auto", *cursor.autoPercent));
    if (cursor.apiPercent) rows.push_back(UsageInfoRow::percentRow("api", "API", *cursor.apiPercent));
    if (cursor.botQuota) {
        rows.push_back(UsageInfoRow::percentRow("grok-bot", "Grok Bot", cursor.botQuota->usedPercent));
        rows.push_back(UsageInfoRow::textRow(
            "grok-bot-reset", "Grok Bot \u00b7 " + localized("Weekly reset", locale),
            resetDateText(cursor.botQuota->resetsAt, textLocale("Weekly reset", locale), timeZone, now, false)));
    }
    if (auto requests = requestsRow(cursor, locale)) rows.push_back(std::move(*requests));
    // A positive limit is enough for this row, and a missing used amount then counts as zero: a
    // limit of 50 alone reads as 0 / 50 used and 50 / 50 remaining. Without such a limit there is
    // no remainder to work out, so only a positive used amount is shown, under the same id.
    if (cursor.onDemandLimitDollars && *cursor.onDemandLimitDollars > 0) {
        const double limit = *cursor.onDemandLimitDollars;
        const double used = cursor.onDemandUsedDollars.value_or(0);
        constexpr const char* kUsed = "On-demand usage";
        constexpr const char* kLeft = "On-demand remaining";
        rows.push_back(UsageInfoRow{
            "ondemand", localized(kUsed, locale), money(used, kUsed) + kPair + money(limit, kUsed),
            money(std::max(limit - used, 0.0), kLeft) + kPair + money(limit, kLeft), localized(kLeft, locale)});
    } else if (cursor.onDemandUsedDollars && *cursor.onDemandUsedDollars > 0) {
        rows.push_back(UsageInfoRow::textRow("ondemand", localized("On-demand usage", locale),
                                             money(*cursor.onDemandUsedDollars, "On-demand usage")));
    }
    if (cursor.creditsRemainingDollars && *cursor.creditsRemainingDollars > 0)
        rows.push_back(UsageInfoRow::textRow("credits", localized("Credits", locale),
                                             money(*cursor.creditsRemainingDollars, "Credits")));
    // Has to stay ahead of the reset and updated rows: they are added unconditionally, and after
    // them the list could no longer be empty.
    if (rows.empty())
        rows.push_back(
            UsageInfoRow::textRow("unavailable", localized("Usage", locale), localized("Unavailable", locale)));
    rows.push_back(
        UsageInfoRow::textRow("reset", localized("Resets", locale),
                              resetDateText(cursor.resetsAt, textLocale("Resets", locale), timeZone, now, false)));
    rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));

    snapshot.segmentLabel = includedLabel;
    snapshot.usedPercent = cursor.usedPercent;
    // The session field carries the share of the "Auto" row here, since the answer is not read for
    // a session window.
    snapshot.sessionUsedPercent = cursor.autoPercent;
    snapshot.apiUsedPercent = cursor.apiPercent;
    if (cursor.botQuota) {
        snapshot.botUsedPercent = cursor.botQuota->usedPercent;
        snapshot.botResetAt = cursor.botQuota->resetsAt;
    }
    snapshot.resetAt = cursor.resetsAt;
    // One reset date serves both fields; the bot quota's own reset is kept apart in `botResetAt`.
    snapshot.nearestResetAt = cursor.resetsAt;
    return snapshot;
}

}  // namespace tallimo
