#pragma once
// What the panel's cost trend card plots: the cost of each of the last seven local days (oldest
// first), the most expensive day and the week's total, taken once from a profile.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Date.h"

namespace tallimo {

struct MenuBarCostTrendModel {
    struct Day {
        /// The local day's key; the chart places it by its position.
        std::string key;
        /// Start of the day (in the analysis calendar), for the date texts.
        Date id;
        /// US dollars, never negative or NaN.
        double value = 0;
        bool operator==(const Day&) const = default;
    };

    std::vector<Day> days;
    /// Index of the first day with the largest value; nothing without days.
    std::optional<std::size_t> peak;
    double weekCost = 0;

    /// The seven days ending with today in `timeZone`: each day's cost is that of the profile's
    /// first contribution of its key (0 without one; a negative or NaN cost counts as 0).
    static MenuBarCostTrendModel make(const TokensProfile& profile, Date now, const std::string& timeZone);
    /// The same over given days (for tests and the empty chart).
    static MenuBarCostTrendModel fromDays(std::vector<Day> days);

    /// The day shown in the annotation: the hovered one when there is one, else the peak.
    std::optional<std::size_t> highlighted(std::optional<std::size_t> hovered) const {
        return hovered && *hovered < days.size() ? hovered : peak;
    }
    std::vector<double> values() const;
};

}  // namespace tallimo
