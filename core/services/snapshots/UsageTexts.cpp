/*
 * Words quota window lengths and reset moments, and tells cancellation from failure. A reset label
 * tries the countdown first, if allowed, and falls back to a calendar day with a clock time when
 * the countdown returns nothing.
 */
#include "core/services/snapshots/UsageTexts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/platform/Error.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/platform/UrlLoader.h"

namespace tallimo {

std::string shortWindowLabel(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds < 1) return localized("Short-term quota");
    // The larger unit must be tested first, since whole hours also divide by 60: 18000 gives 5
    // hours, 5400 gives 90 minutes, 90 stays in seconds.
    if (*seconds % 3600 == 0) return localizedFormat("%lld-hour limit", {*seconds / 3600});
    if (*seconds % 60 == 0) return localizedFormat("%lld-minute limit", {*seconds / 60});
    return localizedFormat("%lld-second limit", {*seconds});
}

std::optional<std::string> resetCountdownText(Date resetAt, const std::string& locale, Date now) {
    const double secondsLeft = resetAt.secondsSince(now);
    if (!(secondsLeft >= 0)) return std::nullopt;  // past, or not a number
    const double minutesUp = std::ceil(secondsLeft / 60);
    // Testing before the cast keeps infinite or huge values out of the integer conversion. The
    // longest countdown is 1439 minutes, 23h 59m; 61 seconds rounds up to 2m.
    if (minutesUp > 1439) return std::nullopt;
    const auto minutes = std::max<std::int64_t>(1, static_cast<std::int64_t>(minutesUp));
    if (minutes < 60) return localizedFormat("%lldm", {minutes}, locale);
    return localizedFormat("%lldh %lldm", {minutes / 60, minutes % 60}, locale);
}

std::string resetDateText(std::optional<Date> resetAt, const std::string& locale, const std::string& timeZone, Date now,
                          bool allowCountdown) {
    if (!resetAt) return localized("Unknown");
    if (allowCountdown) {
        if (auto countdown = resetCountdownText(*resetAt, locale, now)) return *countdown;
    }
    // Counts calendar days in the zone, not spans of 24 hours: from 23:00 to 01:00 the next
    // morning is 1 day. A moment earlier on the same day still counts as 0.
    const int days = calendarDaysBetween(now, *resetAt, timeZone);
    if (days < 0) return localized("Unknown");
    const std::string time = formatHourMinute(*resetAt, locale, timeZone);
    if (days == 0) return localizedFormat("Today %@", {time}, locale);
    return localizedFormat("%lldd %@", {static_cast<std::int64_t>(days), time}, locale);
}

bool isCancellationError(const std::exception& error) {
    if (dynamic_cast<const CancelledError*>(&error)) return true;
    // The loader reports a cancelled transfer (the classic -999) as this one code.
    if (const auto* urlError = dynamic_cast<const UrlError*>(&error))
        return urlError->code() == UrlError::Code::cancelled;
    return false;
}

}  // namespace tallimo
