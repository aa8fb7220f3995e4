#include "core/app/presentation/TokensDaySummaryModel.h"

#include <cmath>

#include "core/app/tokens/TokensClientNames.h"

namespace tallimo {

TokensDaySummaryModel TokensDaySummaryModel::make(const TokensProfile& profile, const std::string& dayKey) {
    const auto day = profile.day(dayKey);
    TokensDaySummaryModel model;
    model.dayKey = dayKey;
    // A damaged reply's negative or undefined amounts show as nothing spent.
    const auto amount = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    model.cost = amount(day.totals.cost);
    model.tokens = amount(day.totals.tokens);
    // clientDetails() already orders by cost, then tokens, then id.
    for (const auto& detail : day.clientDetails()) {
        if (model.agents.size() == kMaxAgents) break;
        model.agents.push_back(Agent{detail.client, tokensClientDisplayName(detail.client), detail.cost});
    }
    return model;
}

}  // namespace tallimo
