#pragma once
// The result of one MiniMax quota fetch. Its JSON is also the "miniMaxUsage" record that the
// application exports for the widget host and the widget reads back: the field names as keys,
// absent optionals left out, dates as seconds since 1 January 2001.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/services/providers/minimax/MiniMaxUsageWindow.h"

namespace tallimo {

struct MiniMaxUsage {
    std::optional<std::string> plan;
    std::optional<MiniMaxUsageWindow> weekly;   // 604800-second window
    std::optional<MiniMaxUsageWindow> session;  // 18000-second window
    bool weeklyUnlimited = false;               // when true, `weekly` is absent

    bool operator==(const MiniMaxUsage&) const = default;

    Json toJson() const;
    /// Requires "weeklyUnlimited" (and "usedPercent" inside each window); throws JsonDecodeError.
    static MiniMaxUsage fromJson(const JsonReader& reader);
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<MiniMaxUsage> decoded(std::string_view bytes);
};

}  // namespace tallimo
