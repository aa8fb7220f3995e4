/*
 * Writes relative ages in three forms. Each first settles on a language through ageLocale, using
 * the phrase that goes with the age, and then formats the age in that language.
 */
#include "core/app/presentation/AgeText.h"

#include "core/platform/Localization.h"
#include "core/platform/RelativeTime.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

constexpr const char* kJustNow = "Just now";
constexpr const char* kUpdatedSentence = "Updated %@";

bool isJustNow(Date since, Date now) {
    const double elapsed = now.secondsSince(since);
    return elapsed > -5 && elapsed < 60;
}

// The separator is part of the test, so a longer language code that merely begins with "en" does
// not count as English.
bool isEnglish(const std::string& locale) {
    return locale == "en" || locale.starts_with("en_") || locale.starts_with("en-");
}

}  // namespace

std::string ageLocale(std::string_view key, const std::string& locale) { return textLocale(key, locale); }

std::string updatedAgoText(Date since, Date now, const std::string& locale) {
    const std::string ageIn = ageLocale(kUpdatedSentence, locale);
    return localizedFormat(kUpdatedSentence, {formatRelativeDate(since, now, ageIn)}, ageIn);
}

std::string shortAgeText(Date since, Date now, const std::string& locale) {
    const std::string ageIn = ageLocale(kJustNow, locale);
    if (isJustNow(since, now)) return localized(kJustNow, ageIn);
    std::string text = formatRelativeTime(since, now, ageIn);
    if (isEnglish(ageIn)) {
        // The search resumes at the space just written, so it moves forward and ends. "5 min. ago"
        // becomes "5 min ago", while a period at the very end stays.
        for (auto at = text.find(". "); at != std::string::npos; at = text.find(". ", at)) text.replace(at, 2, " ");
    }
    return text;
}

std::string ageSpanText(Date since, Date now, const std::string& locale) {
    const std::string ageIn = ageLocale(kJustNow, locale);
    if (isJustNow(since, now)) return localized(kJustNow, ageIn);
    return formatElapsedSpan(since, now, ageIn);
}

}  // namespace tallimo
