#pragma once
// One usage window as Codex (and, built from its own fields, Kimi) reports it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/Json.h"

namespace tallimo {

/// The window length that marks a weekly window.
inline constexpr std::int64_t kWeeklyWindowSeconds = 604800;

struct RateWindow {
    /// Share of the window used, in percent.
    double usedPercent = 0;
    /// When the window resets, in seconds since 1 January 1970 (UTC).
    std::optional<double> resetAt;
    /// The window's length in seconds.
    std::optional<std::int64_t> limitWindowSeconds;

    /// True when the length is exactly one week.
    bool isWeekly() const { return limitWindowSeconds == kWeeklyWindowSeconds; }
    /// "Weekly", "%lld-day limit" or "%lld-hour limit" by the length (at least 1 hour), or `fallback`
    /// when the length is unknown. Localised in the current locale.
    std::string label(const std::string& fallback) const;

    /// Reads "used_percent" (required), "reset_at" and "limit_window_seconds". Throws JsonDecodeError.
    static RateWindow fromJson(const JsonReader& reader);

    bool operator==(const RateWindow&) const = default;
};

}  // namespace tallimo
