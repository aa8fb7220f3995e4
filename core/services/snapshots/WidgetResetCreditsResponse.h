#pragma once
// The Codex reset-credits reply as the widget's own fetch reads it: the count of available credits
// and, when the service lists them, each credit's status and expiry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/services/snapshots/WidgetResetCredit.h"

namespace tallimo {

class WidgetResetCreditsResponse {
public:
    struct Credit {
        std::string status;
        std::optional<Date> expiresAt;
        bool operator==(const Credit&) const = default;
    };

    /// Decodes the reply body: "available_count" (integer, not negative) is required, "credits" is
    /// optional; each credit needs a string "status" and may carry "expires_at" as an internet
    /// date-time with or without a fraction of a second. Any fault fails the whole reply with a
    /// JsonDecodeError ("Invalid reset-card expiry", "Negative reset-card count", or the reader's own).
    static WidgetResetCreditsResponse decode(std::string_view bytes);

    std::int64_t availableCount() const { return availableCount_; }
    const std::optional<std::vector<Credit>>& credits() const { return credits_; }

    /// Nothing when the reply listed no credits; otherwise the credits whose status is exactly
    /// "available" and that are unexpired at `date`, soonest expiry first.
    std::optional<std::vector<WidgetResetCredit>> availableResetCredits(Date date) const;

private:
    std::int64_t availableCount_ = 0;
    std::optional<std::vector<Credit>> credits_;
};

}  // namespace tallimo
