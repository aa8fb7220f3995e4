/*
 * Builds the rows of a Qoder connection from its optional usage, taking each quota's percent as it
 * is and its amount text from qoderAmountText. The display preference affects only that text, not
 * the percent.
 */
#include "core/app/presentation/QoderUsageRows.h"

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

std::optional<std::string> qoderAmountText(const QoderQuota& quota, UsageDisplayPreference display,
                                           const std::string& locale) {
    const bool remaining = display == UsageDisplayPreference::remaining;
    // Tests the same field that is formatted below, so a quota lacking the requested amount gives
    // no text even when its total is known.
    if (!(remaining ? quota.remaining : quota.used)) return std::nullopt;
    std::string text = quota.formattedAmount(remaining, locale);
    if (quota.total) text += " / " + formatNumber(*quota.total, 0, 2, locale);
    return text;
}

std::vector<QoderUsageRow> qoderUsageRows(const std::optional<QoderUsage>& usage, UsageDisplayPreference display,
                                          const std::string& locale) {
    std::vector<QoderUsageRow> rows;
    // Missing usage and usage without quotas both end in one summary row, so the result is never
    // empty. Only the second can supply a percent, and neither has an amount.
    if (!usage || usage->quotas.empty()) {
        rows.push_back({"credits", localized("Credits", locale), usage ? usage->usedPercent : std::nullopt, {}});
        return rows;
    }
    for (const auto& quota : usage->quotas) {
        rows.push_back({std::string(quota.id()), title(quota.kind, locale), quota.usedPercent,
                        qoderAmountText(quota, display, locale)});
    }
    return rows;
}

}  // namespace tallimo
