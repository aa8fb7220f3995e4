#pragma once
// One MiniMax quota window as the application keeps it: the used share and, when known, the reset.
#include <optional>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct MiniMaxUsageWindow {
    double usedPercent = 0;        // 0 to 100
    std::optional<Date> resetsAt;  // left out of the JSON when absent

    bool operator==(const MiniMaxUsageWindow&) const = default;

    Json toJson() const;
    /// Requires "usedPercent"; "resetsAt" may be missing or null.
    static MiniMaxUsageWindow fromJson(const JsonReader& reader);
};

}  // namespace tallimo
