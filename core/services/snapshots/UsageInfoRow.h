#pragma once
// One labelled line of a usage snapshot, already formatted for the account views.
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"

namespace tallimo {

struct UsageInfoRow {
    /// Stable key within one snapshot ("plan", "weekly", "weekly-reset", "updated" …); views identify rows by it.
    std::string id;
    std::string label;
    std::string value;
    /// What is left (for a percentage row, the remaining percentage), for views that show the remainder.
    std::optional<std::string> remainingValue;
    /// The caption of `remainingValue` where it differs from `label`.
    std::optional<std::string> remainingLabel;

    bool operator==(const UsageInfoRow&) const = default;

    /// The closing row of every snapshot: id "updated", label "Updated", the fetch time as an
    /// abbreviated month, day, hour and minute in `locale` and `timeZone`, or "Waiting for first
    /// update" when there is none yet.
    static UsageInfoRow updatedRow(std::optional<Date> lastUpdated, const std::string& locale,
                                   const std::string& timeZone);

    /// A row of text alone, with no remainder.
    static UsageInfoRow textRow(std::string id, std::string label, std::string value);
    /// A percentage row: the used percentage and the remaining share, by the one rule of
    /// shownPercentFigure, captioned `remainingLabel` where that differs from `label`.
    static UsageInfoRow percentRow(std::string id, std::string label, double usedPercent,
                                   std::optional<std::string> remainingLabel = std::nullopt);
    /// id "plan", label "Plan", the plan text exactly as given.
    static UsageInfoRow planRow(const std::string& plan, const std::string& locale);
    /// id "quota", label "Usage", value "Unavailable".
    static UsageInfoRow unavailableRow(const std::string& locale);
    /// The two rows of one quota window, back to back: the percentage row (`id`, `label`, the used
    /// percentage, the remaining share) and the reset row (`id` + "-reset", `label` +
    /// " · Reset at", the reset day and time relative to `now`, or "Unknown").
    static std::vector<UsageInfoRow> windowRows(const std::string& id, const std::string& label, double usedPercent,
                                                std::optional<Date> resetsAt, const std::string& locale,
                                                const std::string& timeZone, Date now);
};

}  // namespace tallimo
