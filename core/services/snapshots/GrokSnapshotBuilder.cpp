/*
 * Builds the Grok snapshot around a single usage window and the rate-limit reset tokens active at
 * one moment. The period label and the token list are worked out first, because rows and headline
 * fields both use them. Each active token is then recast as a reset credit, so the number in the
 * row, the credit count and the credit list all come from the same selection.
 */
#include "core/services/snapshots/GrokSnapshotBuilder.h"

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

ConnectionUsageSnapshot GrokSnapshotBuilder::build(const GrokUsageResponse& grok, const std::string& email,
                                                   const std::string& displayName, std::optional<Date> lastUpdated,
                                                   const std::string& locale, const std::string& timeZone, Date now) {
    const std::string period = grok.periodLabel(now);
    // One moment decides which tokens are active and also fills in missing start times below.
    const Date tokenTime = lastUpdated.value_or(now);
    const auto tokens = grok.activeResetTokens(tokenTime);

    ConnectionUsageSnapshot snapshot;
    snapshot.lastUpdated = lastUpdated;
    auto& rows = snapshot.rows;

    if (grok.planName) {
        // Trimmed before the test, so a plan name of blanks alone adds no row.
        const std::string plan = trimWhitespaceAndNewlines(*grok.planName);
        if (!plan.empty()) rows.push_back(UsageInfoRow::textRow("plan", localized("Plan", locale), plan));
    }
    if (!displayName.empty()) rows.push_back(UsageInfoRow::textRow("name", localized("Name", locale), displayName));
    if (!email.empty()) rows.push_back(UsageInfoRow::textRow("email", localized("Email", locale), email));
    rows.push_back(UsageInfoRow::percentRow("credits", period, grok.usedPercent));
    rows.push_back(
        UsageInfoRow::textRow("reset", localized("Reset at", locale),
                              resetDateText(grok.resetsAt, textLocale("Reset at", locale), timeZone, now, false)));
    // Shown even without active tokens, then reading 0.
    rows.push_back(
        UsageInfoRow::textRow("resets", localized("Rate-limit resets", locale), std::to_string(tokens.size())));
    rows.push_back(UsageInfoRow::updatedRow(lastUpdated, locale, timeZone));

    for (const auto& token : tokens) {
        ResetCredit credit;
        credit.id = token.id;
        credit.resetType = "grok";
        credit.status = ResetCreditStatus::available();
        // A token without a start time counts as granted at the moment it was judged active.
        credit.grantedAt = token.startsAt.value_or(tokenTime);
        credit.expiresAt = token.expiresAt;
        snapshot.availableResetCredits.push_back(std::move(credit));
    }
    snapshot.resetCredits = static_cast<std::int64_t>(tokens.size());
    snapshot.segmentLabel = period;
    snapshot.usedPercent = grok.usedPercent;
    snapshot.resetAt = grok.resetsAt;
    snapshot.nearestResetAt = grok.resetsAt;
    return snapshot;
}

}  // namespace tallimo
