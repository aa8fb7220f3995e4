/*
 * Gives widgets their age and reset texts by handing the work to the app's shared text functions.
 * No clock is read here, so the same arguments can render a future entry.
 */
#include "widget/content/WidgetDateTexts.h"

#include "core/app/presentation/AgeText.h"
#include "core/platform/Localization.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {
std::string relativeUpdatedText(Date since, const std::string& locale, Date now) {
    return shortAgeText(since, now, locale);
}

std::string referenceUpdatedText(Date since, const std::string& locale, Date now) {
    return ageSpanText(since, now, locale);
}

std::string updatedText(const std::optional<Date>& since, const std::string& locale, Date now) {
    if (!since) return localized("Not updated", locale);
    return relativeUpdatedText(*since, locale, now);
}

std::string resetText(const std::optional<Date>& resetAt, const std::string& locale, const std::string& timeZone,
                      Date now) {
    return resetDateText(resetAt, locale, timeZone, now, true);
}

std::string windowDurationTitle(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds <= 0) return localized("Weekly");
    // The longer limit, 28 days, must be tested before the 6 days below, or a 30-day window would
    // be titled "Weekly". A window of 18000 seconds passes both tests and gets the short label.
    if (*seconds >= 2'419'200) return localized("Monthly");
    if (*seconds >= 518'400) return localized("Weekly");
    return shortWindowLabel(seconds);
}

}  // namespace tallimo
