#include "core/app/presentation/TokensDayText.h"

#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Text.h"

namespace tallimo {

std::string tokensDayText(std::string_view key, const std::string& locale, std::string_view skeleton) {
    const auto date = tokensDate(key);
    if (!date) return std::string(key);
    const std::string gregorian = (locale.empty() ? std::string("en_US") : locale) +
                                  (locale.find('@') == std::string::npos ? "@" : ";") + "calendar=gregorian";
    std::string text = formatDateSkeleton(*date, skeleton, gregorian, kTokensCalendarTimeZone);
    return text.empty() ? std::string(key) : text;
}

}  // namespace tallimo
