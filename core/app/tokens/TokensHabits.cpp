/*
 * Adds up tokens per weekday and remembers the biggest day in one pass, then picks the top weekday
 * from the finished sums. The overload taking values only builds a pointer list and hands over to
 * the other.
 */
#include "core/app/tokens/TokensHabits.h"

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

std::optional<TokensHabits> TokensHabits::make(const std::vector<TokensProfile::Day>& days) {
    std::vector<const TokensProfile::Day*> pointers;
    pointers.reserve(days.size());
    for (const auto& day : days) pointers.push_back(&day);
    return ofKeptDays(pointers);
}

// Pointers must not be null; they are read only during the call, as the chosen day is copied into
// the result.
std::optional<TokensHabits> TokensHabits::ofKeptDays(const std::vector<const TokensProfile::Day*>& days) {
    TokensHabits habits;
    const TokensProfile::Day* biggest = nullptr;
    for (const auto* day : days) {
        const double tokens = day->totals.tokens;
        // Written as a negation so that NaN is skipped too.
        if (!(tokens > 0)) continue;
        const auto weekday = tokensWeekdayIndex(day->date);
        if (!weekday) continue;
        habits.weekdayTokens[static_cast<std::size_t>(*weekday)] += tokens;
        // A later day with the same tokens does not replace an earlier one.
        if (!biggest || biggest->totals.tokens < tokens) biggest = day;
    }
    double sum = 0;
    for (double tokens : habits.weekdayTokens) sum += tokens;
    if (!biggest || !(sum > 0)) return std::nullopt;
    // Strictly greater, so on a tie the weekday nearer Sunday stays.
    for (int index = 1; index < 7; ++index) {
        if (habits.weekdayTokens[static_cast<std::size_t>(index)] >
            habits.weekdayTokens[static_cast<std::size_t>(habits.topWeekday)]) {
            habits.topWeekday = index;
        }
    }
    habits.biggestDay = *biggest;
    return habits;
}

}  // namespace tallimo
