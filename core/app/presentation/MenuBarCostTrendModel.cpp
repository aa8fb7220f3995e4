/*
 * Reduces a profile to a short run of daily costs with their peak and sum. make picks the days and
 * cleans the costs, then fromDays derives the rest, so both entry points compute peak and total
 * alike.
 */
#include "core/app/presentation/MenuBarCostTrendModel.h"

#include <cmath>

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

MenuBarCostTrendModel MenuBarCostTrendModel::make(const TokensProfile& profile, Date now, const std::string& timeZone) {
    const std::string today = tokensLocalDayKey(now, timeZone);
    // Six earlier days plus today make the seven.
    auto keys = tokensPreviousDayKeys(today, 6);
    if (tokensDate(today)) keys.push_back(today);
    std::vector<Day> days;
    for (const auto& key : keys) {
        const auto date = tokensDate(key);
        if (!date) continue;  // the calendar forms no date: the day is left out
        double raw = 0;
        for (const auto& day : profile.contributions) {
            if (day.date == key) {
                raw = day.totals.cost;
                break;
            }
        }
        // Infinity is also turned into 0, as a single such day would make the whole week's total
        // infinite.
        days.push_back({key, *date, std::isfinite(raw) && raw > 0 ? raw : 0});
    }
    return fromDays(std::move(days));
}

MenuBarCostTrendModel MenuBarCostTrendModel::fromDays(std::vector<Day> days) {
    MenuBarCostTrendModel model;
    model.days = std::move(days);
    for (std::size_t i = 0; i < model.days.size(); ++i) {
        // The strict comparison keeps the earliest of equal days: costs 0, 5, 5 give index 1. All
        // zeros still give a peak, index 0.
        if (!model.peak || model.days[*model.peak].value < model.days[i].value) model.peak = i;
        model.weekCost += model.days[i].value;
    }
    return model;
}

std::vector<double> MenuBarCostTrendModel::values() const {
    std::vector<double> result;
    result.reserve(days.size());
    for (const auto& day : days) result.push_back(day.value);
    return result;
}

}  // namespace tallimo
