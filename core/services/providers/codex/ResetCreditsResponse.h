#pragma once
// The answer of the Codex reset-credits endpoint: every reset credit of the account and the
// service's own count of available ones.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/services/providers/codex/ResetCredit.h"

namespace tallimo {

struct ResetCreditsResponse {
    std::vector<ResetCredit> credits;
    std::int64_t availableCount = 0;

    /// The credits that can be used at `at`: status `available` and not expired (one expiring exactly
    /// at `at` is dropped), soonest expiry first, then those without expiry by id; ties keep the
    /// answer's order.
    std::vector<ResetCredit> availableCredits(Date at) const;

    /// Decodes the endpoint's JSON body ("credits" and "available_count" required). Throws JsonDecodeError.
    static ResetCreditsResponse decode(std::string_view body);
    static ResetCreditsResponse fromJson(const JsonReader& reader);
    bool operator==(const ResetCreditsResponse&) const = default;
};

}  // namespace tallimo
