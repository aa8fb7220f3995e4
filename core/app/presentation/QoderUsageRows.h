#pragma once
// The metric rows of one Qoder connection: one per credit quota the service reports, in its order,
// or a single "Credits" row with the overall percentage when it reports none.
#include <optional>
#include <string>
#include <vector>

#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/providers/qoder/QoderUsage.h"

namespace tallimo {

struct QoderUsageRow {
    /// The quota kind's raw value, or "credits" for the summary row.
    std::string id;
    std::string title;
    std::optional<double> usedPercent;
    std::optional<std::string> amount;
    bool operator==(const QoderUsageRow&) const = default;
};

/// "1,260.5 / 2,000": the used (or remaining) amount, then " / " and the total when there is one;
/// nothing when the amount for the display form is absent.
std::optional<std::string> qoderAmountText(const QoderQuota& quota, UsageDisplayPreference display,
                                           const std::string& locale);

std::vector<QoderUsageRow> qoderUsageRows(const std::optional<QoderUsage>& usage, UsageDisplayPreference display,
                                          const std::string& locale);

}  // namespace tallimo
