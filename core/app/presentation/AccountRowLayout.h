#pragma once
// The rules of one account row of the panel that are not the quota block's: the headline value of
// single-value accounts, the footer with the next reset and the reset-credit badge, the plan badge
// and which clicks open the account.
#include <optional>
#include <string>

#include "core/platform/Text.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

struct AccountRowHeadline {
    /// "Total balance", "Left" or "Used", localised.
    std::string caption;
    /// A loading snapshot without any value shows a spinner instead of the value.
    bool showsProgress = false;
    std::string value;
    bool operator==(const AccountRowHeadline&) const = default;
};

struct AccountRowFooter {
    bool showsResetLine = false;
    bool showsCreditBadge = false;
    /// The footer line itself.
    bool shown = false;
    bool operator==(const AccountRowFooter&) const = default;
};

struct AccountRowLayout {
    /// Clicks in this many points at the row's right edge belong to its buttons.
    static constexpr double kTrailingButtonZone = 68;
    static constexpr double kMinimumHeight = 76;

    static AccountRowHeadline headline(std::optional<UsageProvider> provider, const ConnectionUsageSnapshot& snapshot,
                                       UsageDisplayPreference display, const std::string& locale = currentLocale());
    static AccountRowFooter footer(std::optional<UsageProvider> provider, const ConnectionUsageSnapshot& snapshot);
    /// The plan name upper-cased the same way in every locale; none without a plan.
    static std::optional<std::string> planBadgeTitle(const ConnectionUsageSnapshot& snapshot);
    /// Whether a click at `x` (row coordinates) opens the account; never before the row was measured.
    static bool clickOpensAccount(double x, double rowWidth);
};

}  // namespace tallimo
