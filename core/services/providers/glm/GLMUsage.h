#pragma once
// What one GLM quota fetch yields: the plan name and up to three windows. The snapshot builder
// copies the figures; the record itself is neither stored nor exported.
#include <optional>
#include <string>

#include "core/platform/Date.h"

namespace tallimo {

struct GLMUsageWindow {
    double usedPercent = 0;        // always within 0 … 100
    std::optional<Date> resetsAt;  // absent when the service gave no usable reset time

    bool operator==(const GLMUsageWindow&) const = default;
};

struct GLMUsage {
    std::optional<std::string> plan;
    std::optional<GLMUsageWindow> weekly;
    std::optional<GLMUsageWindow> session;  // the 5-hour window
    std::optional<GLMUsageWindow> mcp;      // the time-based limit (type TIME_LIMIT)

    bool operator==(const GLMUsage&) const = default;
};

}  // namespace tallimo
