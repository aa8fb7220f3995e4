#pragma once
// Texts that say how far apart two moments are, in the words of a locale (ICU): "5 min. ago",
// "in 2 hr.", and a span as its two largest calendar fields ("2 hr, 5 min").
#include <string>

#include "core/platform/Date.h"

namespace tallimo {

/// `date` relative to `now`, numeric with abbreviated units, in the largest unit the span fills
/// (seconds, minutes, hours, days, weeks, months, years): "5 min. ago", "in 3 days".
std::string formatRelativeTime(Date date, Date now, const std::string& locale);

/// The span between `from` and `to` as at most two of years, months, days, hours and minutes, the
/// largest first and whole units only ("1 day, 3 hr"); spans under a minute read as minutes.
std::string formatElapsedSpan(Date from, Date to, const std::string& locale);

}  // namespace tallimo
