/*
 * Condenses one day of a profile into its totals and a short list of agents for display.
 */
#include "corvaneMac/presentation/TokensDaySummaryModel.h"

#include "corvaneMac/tokens/TokensClientNames.h"

namespace tallimo {

TokensDaySummaryModel TokensDaySummaryModel::make(const TokensProfile& profile, const std::string& dayKey) {
    const auto day = profile.day(dayKey);
    TokensDaySummaryModel model;
    model.dayKey = dayKey;
    model.cost = day.totals.cost;
    model.tokens = day.totals.tokens;
    // clientDetails() already orders by cost, then tokens, then id.
    for (const auto& detail : day.clientDetails()) {
        // Because the details arrive sorted, stopping at kMaxAgents keeps the costliest ones; a
        // day with fewer lists them all.
        if (model.agents.size() == kMaxAgents) break;
        model.agents.push_back(Agent{detail.client, tokensClientDisplayName(detail.client), detail.cost});
    }
    return model;
}

}  // namespace tallimo
