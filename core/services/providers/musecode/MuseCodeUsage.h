#pragma once
// One fetched state of a Muse Code account: the plan, the account it belongs to, and the session
// and weekly windows. Not stored or exported; the snapshot builder reads it directly.
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/Date.h"

namespace tallimo {

struct MuseCodeUsage {
    struct Window {
        double usedPercent = 0;            // 0 to 100
        std::int64_t durationSeconds = 0;  // whole minutes times 60
        std::optional<Date> resetsAt;
        bool operator==(const Window&) const = default;
    };

    std::optional<std::string> plan;       // "subs_tier_name"
    std::optional<std::string> email;      // "user_email"
    std::optional<std::string> accountID;  // "user_id"
    std::optional<Window> session;
    std::optional<Window> weekly;

    bool operator==(const MuseCodeUsage&) const = default;
};

}  // namespace tallimo
