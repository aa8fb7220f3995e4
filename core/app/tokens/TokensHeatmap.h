#pragma once
// The contributions heatmap: one column per week (Monday first), one cell per day shaded by the
// service's activity level, month labels over the columns and the number of active days.
#include <optional>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensHeatmap {
    struct Cell {
        std::optional<std::string> date;  // absent outside the range
        int intensity = 0;                // 0 … 4
        double tokens = 0;
        bool isSelectable = false;
        int weekIndex = 0;
        int weekday = 0;  // 0 = Monday … 6 = Sunday
        bool operator==(const Cell&) const = default;
        /// "<weekIndex>-<weekday>".
        std::string id() const;
    };

    struct MonthMark {
        int weekIndex = 0;
        std::string title;
        bool operator==(const MonthMark&) const = default;
        int id() const { return weekIndex; }
    };

    std::vector<Cell> cells;  // column by column, seven rows each
    int weekCount = 0;
    std::vector<MonthMark> monthMarks;
    int activeDays = 0;

    bool operator==(const TokensHeatmap&) const = default;

    /// The heatmap of the profile's display range; `monthTitles` are month names, January first.
    static TokensHeatmap make(const TokensProfile& profile, const std::vector<std::string>& monthTitles);
    /// The marks that keep at least three columns between consecutive labels.
    static std::vector<MonthMark> spacedMonthMarks(const std::vector<MonthMark>& marks);
};

}  // namespace tallimo
