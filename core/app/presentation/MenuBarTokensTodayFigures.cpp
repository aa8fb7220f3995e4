/*
 * Collects one day's token totals, breakdown and sources for display, and works out the widths of
 * the breakdown bar's segments.
 */
#include "core/app/presentation/MenuBarTokensTodayFigures.h"

#include <algorithm>

namespace tallimo {

// The stable sort leaves sources with equal counts in their incoming order, so ties do not swap
// places between refreshes of the same data.
void sortSourcesByTokens(std::vector<TokensDayClientDetail>& sources) {
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a.totalTokens > b.totalTokens; });
}

void sortModelsByTokens(std::vector<TokensDayClientDetail::Model>& models) {
    std::stable_sort(models.begin(), models.end(),
                     [](const auto& a, const auto& b) { return a.totalTokens > b.totalTokens; });
}

MenuBarTokensTodayFigures MenuBarTokensTodayFigures::make(const TokensProfile& profile, const std::string& dayKey) {
    const auto day = profile.day(dayKey);
    MenuBarTokensTodayFigures figures;
    figures.dayKey = dayKey;
    figures.tokens = day.totals.tokens;
    figures.cost = day.totals.cost;
    for (const auto& part : day.tokenBreakdown.parts()) {
        // Parts without tokens are dropped here, since segmentWidths would give even a zero part
        // the minimum width.
        if (part.value > 0) figures.parts.push_back(part);
    }
    figures.breakdownTotal = day.tokenBreakdown.total();
    figures.sources = day.clientDetails();
    sortSourcesByTokens(figures.sources);
    return figures;
}

// Before the minimum applies, parts of 30 and 10 with a total of 40 share a width of 100 as 75 and
// 25. Raising a narrow segment takes nothing from the others, so the sum can exceed `width`.
std::vector<double> MenuBarTokensTodayFigures::segmentWidths(const std::vector<TokensTokenPart>& parts,
                                                             double breakdownTotal, double width) {
    std::vector<double> widths;
    widths.reserve(parts.size());
    for (const auto& part : parts) {
        double w = width * part.value;
        // A total below 1 is not used as a divisor, which rules out dividing by zero.
        if (breakdownTotal >= 1) w /= breakdownTotal;
        widths.push_back(std::max(w, kMinimumSegmentWidth));
    }
    return widths;
}

}  // namespace tallimo
