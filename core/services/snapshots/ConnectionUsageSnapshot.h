#pragma once
// The whole usage state of one connection as the interface shows it: headline numbers, reset
// credits, the service's own record where views need more, and the labelled rows. A plain value:
// copied, compared and replaced whole.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/services/providers/antigravity/AntigravityUsage.h"
#include "core/services/providers/codex/ResetCredit.h"
#include "core/services/providers/commandcode/CommandCodeUsage.h"
#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "core/services/providers/minimax/MiniMaxUsage.h"
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"
#include "core/services/providers/qoder/QoderUsage.h"
#include "core/services/snapshots/UsageFailureKind.h"
#include "core/services/snapshots/UsageInfoRow.h"

namespace tallimo {

struct ConnectionUsageSnapshot {
    // Percentages are the used share in percent as the service reported it (not clamped); absent
    // means the service does not report the value, or not in this answer.
    bool isLoading = false;
    std::optional<std::string> errorMessage;
    /// What the failure of `errorMessage` asks of the user; `other` without one.
    UsageFailureKind failureKind = UsageFailureKind::other;
    std::optional<Date> lastUpdated;
    std::string segmentLabel;  // name of the headline window
    std::optional<double> usedPercent;
    std::optional<double> weeklyUsedPercent;
    std::optional<double> sessionUsedPercent;
    std::optional<std::int64_t> shortWindowSeconds;
    std::optional<std::int64_t> primaryWindowSeconds;
    std::optional<double> apiUsedPercent;
    std::optional<double> fableUsedPercent;
    std::optional<Date> fableResetAt;
    std::optional<double> botUsedPercent;
    std::optional<Date> botResetAt;
    std::optional<double> mcpUsedPercent;
    std::optional<Date> mcpResetAt;
    std::optional<double> monthlyUsedPercent;
    std::optional<Date> monthlyResetAt;
    std::optional<Date> resetAt;
    std::optional<Date> nearestResetAt;
    std::int64_t resetCredits = 0;
    std::vector<ResetCredit> availableResetCredits;
    std::vector<UsageInfoRow> rows;
    std::optional<OpenCodeGoUsage> openCodeGoUsage;
    std::optional<CommandCodeUsage> commandCodeUsage;
    std::optional<AntigravityUsage> antigravityUsage;
    std::optional<DeepSeekBalance> deepSeekBalance;
    std::optional<MiniMaxUsage> miniMaxUsage;
    std::optional<QoderUsage> qoderUsage;

    /// Memberwise over every field, lists element by element.
    bool operator==(const ConnectionUsageSnapshot&) const = default;

    /// The trimmed value of the first row whose id is "plan"; nothing when there is no such row or
    /// its value is blank.
    std::optional<std::string> planName() const;
};

}  // namespace tallimo
