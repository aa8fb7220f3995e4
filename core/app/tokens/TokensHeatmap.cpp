/*
 * Lays the display range out as a grid of whole weeks and fills it from the profile's
 * contributions. The range is settled first, then both ends are moved back to their Mondays, and
 * the columns are walked in order, emitting a month mark where the month changes and seven cells
 * per week. Cells outside the range stay in the grid without a date, which keeps the rows aligned.
 */
#include "core/app/tokens/TokensHeatmap.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

std::string TokensHeatmap::Cell::id() const { return fmt::format("{}-{}", weekIndex, weekday); }

TokensHeatmap TokensHeatmap::make(const TokensProfile& profile, const std::vector<std::string>& monthTitles) {
    auto range = profile.displayRange();
    // Only a missing bound is taken from the contributions, which need not be sorted.
    if (!range.start || !range.end) {
        const std::string* smallest = nullptr;
        const std::string* largest = nullptr;
        for (const auto& day : profile.contributions) {
            if (!smallest || day.date < *smallest) smallest = &day.date;
            if (!largest || day.date > *largest) largest = &day.date;
        }
        if (!range.start && smallest) range.start = *smallest;
        if (!range.end && largest) range.end = *largest;
    }
    if (!range.start || !range.end) return {};
    const auto startDate = tokensDate(*range.start);
    const auto endDate = tokensDate(*range.end);
    if (!startDate || !endDate || *startDate > *endDate) return {};

    const Date lastColumn = tokensWeekStart(*endDate, kTokensCalendarTimeZone);
    // A damaged range of millennia is cut to the most recent span instead of drawing millions of weeks.
    const Date earliest = lastColumn.adding(-86400.0 * static_cast<double>(kTokensMaxAnalysedDays));
    // The limit is 36600 days, and that far back from a Monday is a Thursday, whose own Monday is
    // 36603 days back: at most 5229 + 1 = 5230 columns.
    const Date gridStart = tokensWeekStart(std::max(*startDate, earliest), kTokensCalendarTimeZone);
    const auto spanDays = tokensDaysBetween(gridStart, lastColumn);

    TokensHeatmap heatmap;
    // Both ends are Mondays, so the span divides by 7 exactly, and the 1 counts the last column:
    // 14 days make 3 columns.
    heatmap.weekCount = spanDays ? static_cast<int>(*spanDays / 7 + 1) : 1;

    // The keys are views into the profile's dates, and the first of a repeated date is kept.
    std::unordered_map<std::string_view, const TokensProfile::Day*> index;
    index.reserve(profile.contributions.size());
    for (const auto& day : profile.contributions) index.try_emplace(day.date, &day);

    heatmap.cells.reserve(static_cast<std::size_t>(heatmap.weekCount) * 7);
    std::optional<int> previousMonth;
    for (int week = 0; week < heatmap.weekCount; ++week) {
        const auto monday = tokensAddingDays(gridStart, static_cast<std::int64_t>(week) * 7);
        if (!monday) continue;
        const auto fields = tokensCalendarFields(*monday);
        if (!fields) continue;
        const bool monthChanged = !previousMonth || *previousMonth != fields->month;
        // A column belongs to the month of its Monday: 1 March 2025 lies in the column of 24
        // February, so March is marked at 3 March.
        if (monthChanged && (week == 0 || fields->day <= 7)) {
            const auto titleIndex = static_cast<std::size_t>(fields->month - 1);
            if (titleIndex < monthTitles.size()) heatmap.monthMarks.push_back({week, monthTitles[titleIndex]});
        }
        for (int row = 0; row < 7; ++row) {
            const auto date = tokensAddingDays(*monday, row);
            if (!date) continue;
            std::string key = tokensDayKey(*date);
            Cell cell;
            cell.weekIndex = week;
            cell.weekday = row;
            if (key >= *range.start && key <= *range.end) {
                cell.isSelectable = true;
                if (const auto found = index.find(key); found != index.end()) {
                    const auto& day = *found->second;
                    // Clamped while still 64 bits wide, so the narrowing cannot change the value.
                    cell.intensity = static_cast<int>(std::clamp<std::int64_t>(day.intensity, 0, 4));
                    cell.tokens = day.totals.tokens;
                    if (cell.tokens > 0) ++heatmap.activeDays;
                }
                // Moves the key away, so the lookup has to come first.
                cell.date = std::move(key);
            }
            heatmap.cells.push_back(std::move(cell));
        }
        previousMonth = fields->month;
    }
    return heatmap;
}

std::vector<TokensHeatmap::MonthMark> TokensHeatmap::spacedMonthMarks(const std::vector<MonthMark>& marks) {
    std::vector<MonthMark> kept;
    // Starting at -3 lets a mark in column 0 through. Marks must ascend; distance counts from the
    // last kept one, so columns 0, 2, 4 give 0 and 4.
    int lastKept = -3;
    for (const auto& mark : marks) {
        if (mark.weekIndex - lastKept >= 3) {
            kept.push_back(mark);
            lastKept = mark.weekIndex;
        }
    }
    return kept;
}

}  // namespace tallimo
