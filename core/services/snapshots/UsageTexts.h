#pragma once
// Small texts and tests shared by many screens: the title of a short quota window, the length of a
// Kimi limit window, the texts that say when a quota resets, and the cancellation test.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/platform/Date.h"

namespace tallimo {

/// "Short-term quota" for no value or one below 1, else "%lld-hour limit", "%lld-minute limit" or
/// "%lld-second limit" for the largest unit that divides the value (current locale).
std::string shortWindowLabel(std::optional<std::int64_t> seconds);

/// Length in seconds of a window given as a count and a unit ("TIME_UNIT_HOUR", "hours", …; any
/// letter case). Nothing for a count below 1, a missing or unknown unit, or a product that overflows.
std::optional<std::int64_t> windowSeconds(std::optional<std::int64_t> duration, const std::optional<std::string>& unit);

/// "%lldm" or "%lldh %lldm" (looked up in `locale`) for a reset less than a day away; nothing for a
/// reset in the past or 1440 minutes or more away. Minutes are rounded up, at least 1.
std::optional<std::string> resetCountdownText(Date resetAt, const std::string& locale, Date now);

/// The label of a reset moment: the countdown when allowed and available, else "Today 09:05" or
/// "2d 09:05" in `locale` and `timeZone`; "Unknown" (current locale) for no date or a past day.
std::string resetDateText(std::optional<Date> resetAt, const std::string& locale, const std::string& timeZone, Date now,
                          bool allowCountdown);

/// True when `error` means the operation was cancelled (never reported as a failure).
bool isCancellationError(const std::exception& error);

}  // namespace tallimo
