#pragma once
// The texts of an account's reset-credit badge and its list: the count, the soonest expiry, and one
// line per available credit.
#include <optional>
#include <string>
#include <vector>

#include "core/services/providers/codex/ResetCredit.h"

namespace tallimo {

struct ResetCreditLine {
    std::string id;
    /// The credit's title, else "Reset credit".
    std::string label;
    /// "January 5, 2026 at 3:07 PM", or "Does not expire".
    std::string expiry;
    bool operator==(const ResetCreditLine&) const = default;
};

/// The count with the locale's grouping ("1,200").
std::string resetCreditCountText(std::int64_t count, const std::string& locale);
/// The earliest expiry among `credits` as abbreviated month and day ("Jan 5"); nothing when no credit
/// has an expiry.
std::optional<std::string> resetCreditEarliestExpiryText(const std::vector<ResetCredit>& credits,
                                                         const std::string& locale, const std::string& timeZone);
/// One line per credit, in the list's order.
std::vector<ResetCreditLine> resetCreditLines(const std::vector<ResetCredit>& credits, const std::string& locale,
                                              const std::string& timeZone);

}  // namespace tallimo
