#include "widget/content/WidgetDateTexts.h"

#include "core/platform/Localization.h"
#include "core/platform/RelativeTime.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {
namespace {

bool isJustNow(Date since, Date now) {
    const double elapsed = now.secondsSince(since);
    return elapsed > -5 && elapsed < 60;
}

std::string languageOf(const std::string& locale) {
    const auto end = locale.find_first_of("_-@.");
    return locale.substr(0, end);
}

}  // namespace

std::string relativeUpdatedText(Date since, const std::string& locale, Date now) {
    if (isJustNow(since, now)) return localized("Just now");
    std::string text = formatRelativeTime(since, now, locale);
    if (languageOf(locale) == "en") {
        for (auto at = text.find(". "); at != std::string::npos; at = text.find(". ", at)) text.replace(at, 2, " ");
    }
    return text;
}

std::string referenceUpdatedText(Date since, const std::string& locale, Date now) {
    if (isJustNow(since, now)) return localized("Just now");
    return formatElapsedSpan(since, now, locale);
}

std::string updatedText(const std::optional<Date>& since, const std::string& locale, Date now) {
    if (!since) return localized("Not updated");
    return relativeUpdatedText(*since, locale, now);
}

std::string resetText(const std::optional<Date>& resetAt, const std::string& locale, const std::string& timeZone,
                      Date now) {
    return resetDateText(resetAt, locale, timeZone, now, true);
}

std::string windowDurationTitle(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds <= 0) return localized("Weekly");
    if (*seconds >= 2'419'200) return localized("Monthly");
    if (*seconds >= 518'400) return localized("Weekly");
    return shortWindowLabel(seconds);
}

}  // namespace tallimo
