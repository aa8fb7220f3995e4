/*
 * Turns a range's five token counts into labelled entries, and those entries into segment widths
 * that share out the bar by the same total.
 */
#include "core/app/presentation/TokensTokenMixFigures.h"

#include <algorithm>
#include <cmath>

#include "core/app/tokens/TokensNumberFormat.h"

namespace tallimo {

TokensTokenMixFigures TokensTokenMixFigures::make(const TokensProfile::Stats& stats, const std::string& displayLocale) {
    const TokensTokenParts parts{stats.inputTokens, stats.outputTokens, stats.cacheReadTokens, stats.cacheWriteTokens,
                                 stats.reasoningTokens};
    TokensTokenMixFigures figures;
    // Set before the loop, because showsBar reads it to decide whether an entry gets a share.
    figures.total = parts.total();
    for (const auto& part : parts.parts()) {
        Entry entry{part.kind, part.value, formatTokenCount(part.value, displayLocale), std::nullopt};
        if (figures.showsBar()) entry.shareText = formatFixedPercent(part.value / figures.total, 1, displayLocale);
        figures.entries.push_back(std::move(entry));
    }
    return figures;
}

std::vector<double> TokensTokenMixFigures::segmentWidths(double width) const {
    std::vector<double> widths;
    for (const auto& entry : entries) {
        const double minimum = entry.value > 0 ? kMinimumSegment : 0;
        // In a bar 200 wide, 25 of 100 tokens get 50, while 1 of 1000 would get 0.2 and is raised
        // to 3, so the widths can add up to more than the bar. With no tokens, 0/0 is not finite
        // and the minimum of 0 is used.
        const double share = entry.value * width / total;
        // A damaged range (an endless or negative count) never gives a segment no width can hold.
        widths.push_back(std::isfinite(share) ? std::clamp(share, minimum, std::max(width, minimum)) : minimum);
    }
    return widths;
}

}  // namespace tallimo
