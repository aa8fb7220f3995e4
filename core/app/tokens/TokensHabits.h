#pragma once
// Weekday habits: tokens per weekday, the busiest weekday and the biggest single day.
#include <array>
#include <optional>
#include <vector>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensHabits {
    std::array<double, 7> weekdayTokens{};  // 0 = Sunday … 6 = Saturday
    int topWeekday = 0;
    TokensProfile::Day biggestDay;

    bool operator==(const TokensHabits&) const = default;

    /// The habits of `days` (any order); nothing when no day has tokens and a readable date.
    static std::optional<TokensHabits> make(const std::vector<TokensProfile::Day>& days);
    /// The same over days kept elsewhere (no copy of them).
    static std::optional<TokensHabits> ofKeptDays(const std::vector<const TokensProfile::Day*>& days);
};

}  // namespace tallimo
