/*
 * Turns weekday habits into finished display values: texts, a share and bar heights. The top
 * weekday's tokens are read first, because the share, the detail line and the scale of the bars
 * derive from them. Infinite or undefined results are replaced before they reach the share or a
 * height.
 */
#include "core/app/presentation/TokensHabitsFigures.h"

#include <algorithm>
#include <cmath>

#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

double weekdayValue(const TokensHabits& habits, int index) {
    // An index outside the array counts as 0 tokens, so a wrong top weekday cannot read past the
    // end.
    if (index < 0 || index >= static_cast<int>(habits.weekdayTokens.size())) return 0;
    return habits.weekdayTokens[static_cast<std::size_t>(index)];
}

}  // namespace

double TokensHabitsFigures::barHeight(double value, double scaleMax) {
    const double minimum = value > 0 ? 4 : 1;
    // Against a maximum of 100, a value of 25 gives 88 × 25 / 100 = 22, and 1 gives 0.88, which
    // the minimum lifts to 4.
    const double height = kBarAreaHeight * value / scaleMax;
    // A damaged profile may carry an endless count; the bar still stands inside its area.
    if (!std::isfinite(height)) return value > 0 ? kBarAreaHeight : minimum;
    return std::max(height, minimum);
}

TokensHabitsFigures TokensHabitsFigures::make(const TokensHabits& habits, const std::string& displayLocale,
                                              const std::string& locale) {
    TokensHabitsFigures figures;
    figures.topWeekday = habits.topWeekday;
    figures.topTokens = weekdayValue(habits, habits.topWeekday);
    double sum = 0;
    for (double tokens : habits.weekdayTokens) sum += tokens;
    figures.topShare = sum > 0 ? figures.topTokens / sum : 0;
    // An infinite weekday gives infinity over infinity, which is NaN.
    if (!std::isfinite(figures.topShare)) figures.topShare = 0;
    figures.topDetail = localizedFormat(
        "%@ tokens · %@ of total",
        {formatTokenCount(figures.topTokens, displayLocale), formatPercent(figures.topShare, 0, displayLocale)},
        locale);
    figures.biggestValue =
        localizedFormat("%@ tokens", {formatTokenCount(habits.biggestDay.totals.tokens, displayLocale)}, locale);
    figures.biggestDayKey = habits.biggestDay.date;
    figures.biggestCost = formatCompactCost(habits.biggestDay.totals.cost, displayLocale);

    // The floor of 1 keeps the bars' division away from zero when no weekday has tokens.
    const double scaleMax = std::max(figures.topTokens, 1.0);
    for (std::size_t slot = 0; slot < figures.bars.size(); ++slot) {
        const int weekday = static_cast<int>((slot + 1) % 7);  // Monday first, Sunday last
        const double value = weekdayValue(habits, weekday);
        figures.bars[slot] = {weekday, value, formatTokenCount(value, displayLocale), barHeight(value, scaleMax),
                              weekday == habits.topWeekday};
    }
    return figures;
}

}  // namespace tallimo
