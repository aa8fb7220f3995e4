/*
 * Formats reset credits for display: a grouped count, the soonest expiry and one label and expiry
 * pair per credit. The functions keep no state; locale and time zone come from the caller, and a
 * credit may lack a title or an expiry.
 */
#include "core/app/presentation/ResetCreditTexts.h"

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

std::string resetCreditCountText(std::int64_t count, const std::string& locale) {
    return formatNumber(static_cast<double>(count), 0, 0, locale);
}

std::optional<std::string> resetCreditEarliestExpiryText(const std::vector<ResetCredit>& credits,
                                                         const std::string& locale, const std::string& timeZone) {
    std::optional<Date> earliest;
    // Credits without an expiry are skipped rather than counted as soonest; among equal dates the
    // first one stays.
    for (const auto& credit : credits) {
        if (!credit.expiresAt) continue;
        if (!earliest || credit.expiresAt->secondsSinceReferenceDate < earliest->secondsSinceReferenceDate) {
            earliest = credit.expiresAt;
        }
    }
    if (!earliest) return std::nullopt;
    return formatDateSkeleton(*earliest, "MMMd", locale, timeZone);
}

std::vector<ResetCreditLine> resetCreditLines(const std::vector<ResetCredit>& credits, const std::string& locale,
                                              const std::string& timeZone) {
    std::vector<ResetCreditLine> lines;
    lines.reserve(credits.size());
    for (const auto& credit : credits) {
        std::string label = credit.title ? *credit.title : localized("Reset credit", locale);
        // The date reads in the language of the line's label.
        const std::string dateLocale = shownTextLocale(label, locale);
        // The time zone matters here, because the same instant can fall on different calendar
        // days.
        std::string expiry = credit.expiresAt ? formatDateSkeleton(*credit.expiresAt, "yMMMMdjmm", dateLocale, timeZone)
                                              : localized("Does not expire", locale);
        lines.push_back({credit.id, std::move(label), std::move(expiry)});
    }
    return lines;
}

}  // namespace tallimo
