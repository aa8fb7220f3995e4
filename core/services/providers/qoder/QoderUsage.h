#pragma once
// The decoded credit usage of one Qoder account. Its JSON is also the "qoderUsage" record that the
// application exports for the widget host and the widget reads back: "userID", "plan" and "quotas"
// always present, "usedPercent" and "expiresAt" left out when absent, dates as seconds since
// 1 January 2001.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/services/providers/qoder/QoderQuota.h"

namespace tallimo {

struct QoderUsage {
    std::string userID;
    std::string plan;                   // Qoder's user type of the account
    std::optional<double> usedPercent;  // overall, 0 to 100
    std::optional<Date> expiresAt;      // when the plan's credits expire
    std::vector<QoderQuota> quotas;     // plan, add-on, organization; each at most once

    bool operator==(const QoderUsage&) const = default;

    Json toJson() const;
    /// Requires "userID", "plan" and "quotas"; throws JsonDecodeError.
    static QoderUsage fromJson(const JsonReader& reader);
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<QoderUsage> decoded(std::string_view bytes);
};

}  // namespace tallimo
