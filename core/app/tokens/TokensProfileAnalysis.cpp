// A profile cut down to one analysis window (7, 30 or 365 days ending at its latest day).
#include <algorithm>
#include <unordered_map>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfile.h"

namespace tallimo {
namespace {

// The offset is counted from the window's last day, which belongs to the window itself: -6 spans 7
// days and -29 spans 30.
struct WindowShape {
    int firstDayOffset;
    TokensProfilePeriod period;
};

WindowShape shapeOf(TokensAnalysisRange range) {
    switch (range) {
        case TokensAnalysisRange::week:
            return {-6, TokensProfilePeriod::week};
        case TokensAnalysisRange::month:
            return {-29, TokensProfilePeriod::month};
        case TokensAnalysisRange::year:
            // With period all, displayRange() reads the chart range, which the analysis sets to
            // the same window.
            return {-364, TokensProfilePeriod::all};
    }
    return {-6, TokensProfilePeriod::week};
}

}  // namespace

// All days are copied, including those outside the window; includesDay() tells which ones count.
// The move matters because returning *result would copy the profile.
TokensProfile TokensProfile::analysis(TokensAnalysisRange range) const {
    auto result = analysisWithoutDays(range);
    if (!result) return *this;
    result->contributions = contributions;
    return std::move(*result);
}

std::optional<TokensProfile> TokensProfile::analysisWithoutDays(TokensAnalysisRange range) const {
    auto lastKey = latestDayKey();
    // latestDayKey() already considers the chart end, so this fallback serves a profile with
    // neither days nor a chart end.
    if (!lastKey) lastKey = dateRange.end;
    if (!lastKey) return std::nullopt;
    const auto lastDate = tokensDate(*lastKey);
    if (!lastDate) return std::nullopt;
    const WindowShape shape = shapeOf(range);
    const auto firstDate = tokensAddingDays(*lastDate, shape.firstDayOffset);
    if (!firstDate) return std::nullopt;
    // Everything but the days, which are copied only into a full analysis.
    const auto withoutDays = [this] {
        // A field added to TokensProfile needs a line here too, or the analysis carries its
        // default value.
        TokensProfile copy;
        copy.user = user;
        copy.isBanned = isBanned;
        copy.banReason = banReason;
        copy.stats = stats;
        copy.dateRange = dateRange;
        copy.chartRange = chartRange;
        copy.period = period;
        copy.updatedAt = updatedAt;
        copy.clients = clients;
        copy.mcpServers = mcpServers;
        copy.hasBackfill = hasBackfill;
        copy.modelUsage = modelUsage;
        copy.isDemo = isDemo;
        return copy;
    };
    const std::string firstKey = tokensDayKey(*firstDate);

    Stats sums;
    struct ModelSums {
        double tokens = 0;
        double cost = 0;
    };
    std::unordered_map<std::string, ModelSums> models;
    for (const auto& entry : contributions) {
        // Both ends belong to the window, and the keys compare as text.
        if (entry.date < firstKey || entry.date > *lastKey) continue;
        sums.totalTokens += entry.totals.tokens;
        sums.totalCost += entry.totals.cost < 0 ? 0 : entry.totals.cost;
        sums.inputTokens += entry.tokenBreakdown.input;
        sums.outputTokens += entry.tokenBreakdown.output;
        sums.cacheReadTokens += entry.tokenBreakdown.cacheRead;
        sums.cacheWriteTokens += entry.tokenBreakdown.cacheWrite;
        sums.reasoningTokens += entry.tokenBreakdown.reasoning;
        // A day with cost but no tokens does not count as active.
        if (entry.totals.tokens > 0) sums.activeDays += 1;
        // Going through clientDetails() applies its clamping and token fallbacks. A model used by
        // several agents adds up to one total.
        for (const auto& detail : entry.clientDetails()) {
            for (const auto& model : detail.models) {
                auto& total = models[model.modelId];
                total.tokens += model.totalTokens;
                total.cost += model.cost;
            }
        }
    }

    std::vector<ModelTotal> usage;
    usage.reserve(models.size());
    for (const auto& [model, total] : models) {
        // On a scale of 0 to 100: 250 of 1000 tokens gives 25. The divisor comes from the day
        // totals, not the models, so the shares need not add up to 100.
        const double percentage = sums.totalTokens > 0 ? total.tokens / sums.totalTokens * 100 : 0;
        usage.push_back({model, total.tokens, total.cost, percentage});
    }
    // The hash map has no fixed order, so the name breaks ties to keep the list repeatable.
    std::sort(usage.begin(), usage.end(), [](const ModelTotal& a, const ModelTotal& b) {
        if (a.tokens != b.tokens) return a.tokens > b.tokens;
        return a.model < b.model;
    });

    TokensProfile result = withoutDays();
    result.period = shape.period;
    result.dateRange = DateRange{firstKey, *lastKey};
    result.chartRange = result.dateRange;
    // Replaces the stats as a whole; submissionCount and sessionCount are not summed above and so
    // read 0 in an analysis.
    result.stats = sums;
    result.modelUsage = std::move(usage);
    return result;
}

}  // namespace tallimo
