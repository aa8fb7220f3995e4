#pragma once
// The widget's two kinds of time text: how long ago a connection's figures were refreshed, and when
// a window resets. Reset texts count from the moment the entry stands for (the timeline renders
// future entries ahead of time), so every function takes "now" as an argument.
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/Date.h"

namespace tallimo {

/// The app's one age text for a widget (shortAgeText): "Just now" within a minute (and up to 5
/// seconds ahead), else "5 min ago", in `locale` where its words are translated, else in English.
std::string relativeUpdatedText(Date since, const std::string& locale, Date now);
/// "Just now" as above, else the span from `since` to `now` in at most two fields ("1 hr, 5 min")
/// (ageSpanText).
std::string referenceUpdatedText(Date since, const std::string& locale, Date now);
/// "Not updated" without a date, else relativeUpdatedText.
std::string updatedText(const std::optional<Date>& since, const std::string& locale, Date now);
/// "12m", "3h 5m" under a day, then "Today 09:05", "2d 09:05" in `timeZone`; "Unknown" for no date
/// or an earlier day.
std::string resetText(const std::optional<Date>& resetAt, const std::string& locale, const std::string& timeZone,
                      Date now);

/// The title of a window of `seconds`: "Weekly" for none or below 1, "Monthly" from 28 days,
/// "Weekly" from 6 days, else the short-window label ("5-hour limit").
std::string windowDurationTitle(std::optional<std::int64_t> seconds);

}  // namespace tallimo
