/*
 * Turns a day key into date text. The key is parsed to a date, formatted from a skeleton in a
 * locale pinned to the Gregorian calendar, and returned unchanged when parsing or formatting
 * yields nothing. The three titles differ only in their skeleton.
 */
#include "core/app/presentation/TokensDayText.h"

#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

std::string gregorianLocale(const std::string& locale) {
    // Locale keywords start at one "@" and are then joined by ";": "de_DE" becomes
    // "de_DE@calendar=gregorian", while "th_TH@numbers=thai" gets ";calendar=gregorian" appended.
    return (locale.empty() ? std::string("en_US") : locale) + (locale.find('@') == std::string::npos ? "@" : ";") +
           "calendar=gregorian";
}

std::string tokensDateLocale(const std::string& locale) { return textLocale("Tokens", locale); }

std::string tokensDayText(std::string_view key, const std::string& locale, std::string_view skeleton) {
    const auto date = tokensDate(key);
    if (!date) return std::string(key);
    std::string text = formatDateSkeleton(*date, skeleton, gregorianLocale(locale), kTokensCalendarTimeZone);
    return text.empty() ? std::string(key) : text;
}

std::string tokensDayTitle(std::string_view key, const std::string& locale) {
    return tokensDayText(key, locale, "yMMMd");
}

std::string tokensLongDayTitle(std::string_view key, const std::string& locale) {
    return tokensDayText(key, locale, "yMMMMEEEEd");
}

std::string tokensShortDay(std::string_view key, const std::string& locale) {
    return tokensDayText(key, locale, "MMMd");
}

}  // namespace tallimo
