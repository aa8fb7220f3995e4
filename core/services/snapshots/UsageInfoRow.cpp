/*
 * Turns usage figures and dates into finished label and value texts. The factories keep no state:
 * locale, time zone and current time come from the caller, so the same arguments describe the same
 * moment. Rows are filled by position, so the order of the struct's fields matters here. A quota
 * window becomes a percentage row followed by a reset row whose id is derived from the first.
 */
#include "core/services/snapshots/UsageInfoRow.h"

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

UsageInfoRow UsageInfoRow::updatedRow(std::optional<Date> lastUpdated, const std::string& locale,
                                      const std::string& timeZone) {
    // The "j" in the skeleton lets the locale choose between a 12-hour and a 24-hour clock.
    std::string value = lastUpdated ? formatDateSkeleton(*lastUpdated, "MMMdjmm", locale, timeZone)
                                    : localized("Waiting for first update", locale);
    return UsageInfoRow{"updated", localized("Updated", locale), std::move(value), std::nullopt, std::nullopt};
}

UsageInfoRow UsageInfoRow::textRow(std::string id, std::string label, std::string value) {
    return UsageInfoRow{std::move(id), std::move(label), std::move(value), std::nullopt, std::nullopt};
}

UsageInfoRow UsageInfoRow::percentRow(std::string id, std::string label, double usedPercent,
                                      std::optional<std::string> remainingLabel) {
    // Both texts come from the same used percentage. The figure is dereferenced untested, which
    // relies on shownPercentFigure returning one for a given percentage.
    const auto text = [usedPercent](UsageDisplayPreference display) {
        return percentText(*shownPercentFigure(display, usedPercent));
    };
    return UsageInfoRow{std::move(id), std::move(label), text(UsageDisplayPreference::used),
                        text(UsageDisplayPreference::remaining), std::move(remainingLabel)};
}

UsageInfoRow UsageInfoRow::planRow(const std::string& plan, const std::string& locale) {
    return UsageInfoRow{"plan", localized("Plan", locale), plan, std::nullopt, std::nullopt};
}

UsageInfoRow UsageInfoRow::unavailableRow(const std::string& locale) {
    return UsageInfoRow{"quota", localized("Usage", locale), localized("Unavailable", locale), std::nullopt,
                        std::nullopt};
}

std::vector<UsageInfoRow> UsageInfoRow::windowRows(const std::string& id, const std::string& label, double usedPercent,
                                                   std::optional<Date> resetsAt, const std::string& locale,
                                                   const std::string& timeZone, Date now) {
    std::vector<UsageInfoRow> rows;
    rows.push_back(percentRow(id, label, usedPercent));
    // The countdown is switched off, so the row names a day and time that does not go stale with
    // each minute. Id "weekly" gives "weekly-reset" here.
    rows.push_back(UsageInfoRow{id + "-reset", label + " \u00b7 " + localized("Reset at", locale),
                                resetDateText(resetsAt, textLocale("Reset at", locale), timeZone, now, false),
                                std::nullopt, std::nullopt});
    return rows;
}

}  // namespace tallimo
