#pragma once
// What the habits section shows of the weekday habits: the busiest weekday with its tokens and
// share, the biggest single day, and one bar per weekday read Monday to Sunday, scaled so the
// busiest weekday fills the bar area.
#include <array>
#include <string>

#include "core/app/tokens/TokensHabits.h"

namespace tallimo {

struct TokensHabitsFigures {
    /// Height of the area the bars stand in, and the widest a bar gets.
    static constexpr double kBarAreaHeight = 88;
    static constexpr double kBarMaxWidth = 30;

    struct Bar {
        int weekday = 0;  // 0 = Sunday … 6 = Saturday
        double tokens = 0;
        std::string countText;
        double height = 0;
        bool isTop = false;
        bool operator==(const Bar&) const = default;
    };

    int topWeekday = 0;
    double topTokens = 0;
    /// The busiest weekday's part of all weekday tokens; 0 when there are none.
    double topShare = 0;
    /// "4.2M tokens · 33% of total".
    std::string topDetail;
    /// "1.1M tokens".
    std::string biggestValue;
    std::string biggestDayKey;
    /// "$45.2".
    std::string biggestCost;
    /// Monday first, Sunday last.
    std::array<Bar, 7> bars;

    bool operator==(const TokensHabitsFigures&) const = default;

    /// Counts and costs are written in `displayLocale`, the phrases looked up in `locale`.
    static TokensHabitsFigures make(const TokensHabits& habits, const std::string& displayLocale,
                                    const std::string& locale);
    /// A bar's height for `value` against the busiest weekday's `scaleMax`: proportional within the
    /// bar area, at least 4 for any tokens and 1 for none.
    static double barHeight(double value, double scaleMax);
};

}  // namespace tallimo
