/*
 * Names a usage window by its length and reads one from JSON.
 */
#include "core/services/providers/codex/RateWindow.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string RateWindow::label(const std::string& fallback) const {
    if (!limitWindowSeconds) return fallback;
    const std::int64_t seconds = *limitWindowSeconds;
    // Tested from longest to shortest, with division dropping the remainder: 172800 seconds gives
    // a 2-day limit, 90000 a 1-day limit and 18000 a 5-hour limit.
    if (seconds >= kWeeklyWindowSeconds) return localized("Weekly");
    if (seconds >= 86400) return localizedFormat("%lld-day limit", {std::int64_t{seconds / 86400}});
    if (seconds >= 3600) return localizedFormat("%lld-hour limit", {std::int64_t{seconds / 3600}});
    return localizedFormat("%lld-hour limit", {std::int64_t{1}});
}

RateWindow RateWindow::fromJson(const JsonReader& reader) {
    return RateWindow{reader.real("used_percent"), reader.optReal("reset_at"),
                      reader.optInteger("limit_window_seconds")};
}

}  // namespace tallimo
