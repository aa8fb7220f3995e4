/*
 * Builds the rows of a usage breakdown, grouped by client or by model. rowSource picks the client
 * details for a day or a range, and make() turns them into rows. Each grouping first collects its
 * amounts, then derives a measure from them, and only then fills the rows, since a share needs the
 * finished total. Nothing is cached between calls.
 */
#include "core/app/presentation/TokensBreakdown.h"

#include <algorithm>
#include <map>

#include "core/app/tokens/TokensClientNames.h"

namespace tallimo {

// Divides by the total chosen in breakdownMeasure, so cost and tokens must come from the amounts
// behind that total. A zero, negative or NaN total gives 0 instead of a division.
double BreakdownMeasure::share(double cost, double tokens) const {
    if (!(total > 0)) return 0;
    return (byCost ? cost : tokens) / total;
}

BreakdownMeasure breakdownMeasure(const std::vector<std::pair<double, double>>& costsAndTokens) {
    if (costsAndTokens.empty()) return {};
    double cost = 0;
    double tokens = 0;
    for (const auto& [c, t] : costsAndTokens) {
        cost += c;
        tokens += t;
    }
    // Any positive total cost makes cost the yardstick for all rows; tokens serve only when there
    // is none. For (3, 100) and (1, 900) the total is 4 and the first share 0.75; with both costs
    // 0 it is 1000 and 0.1.
    if (cost > 0) return {true, cost};
    return {false, tokens};
}

std::vector<BreakdownModel> breakdownModels(const std::vector<TokensDayClientDetail>& source) {
    std::map<std::string, BreakdownModel> byId;
    for (const auto& agent : source) {
        for (const auto& model : agent.models) {
            // Rows with the same model id merge across clients. The clients are appended in source
            // order, which later decides the front() client in make().
            auto& row = byId[model.modelId];
            row.id = model.modelId;
            row.clients.push_back(agent.client);
            row.cost += model.cost;
            row.tokens += model.totalTokens;
        }
    }
    std::vector<BreakdownModel> rows;
    rows.reserve(byId.size());
    for (auto& entry : byId) rows.push_back(std::move(entry.second));
    std::sort(rows.begin(), rows.end(), [](const BreakdownModel& a, const BreakdownModel& b) {
        if (a.cost != b.cost) return a.cost > b.cost;
        if (a.tokens != b.tokens) return a.tokens > b.tokens;
        // Ids are unique here, so this last tie-break fixes the order of rows with equal cost and
        // tokens.
        return a.id < b.id;
    });
    return rows;
}

std::vector<TokensDayClientDetail> TokensBreakdown::rowSource(const TokensProfile& profile,
                                                              const TokensProfileDerived& derived, BreakdownScope scope,
                                                              const std::string& displayedDay) {
    if (scope.isDay()) return profile.day(displayedDay).clientDetails();
    // A day is read from the profile itself, while a range is looked up among the derived results;
    // a range without an entry there gives an empty list.
    const auto found = derived.rangeClients.find(*scope.range);
    if (found == derived.rangeClients.end()) return {};
    return found->second;
}

TokensBreakdown TokensBreakdown::make(const std::vector<TokensDayClientDetail>& source, const BreakdownChoice& choice) {
    TokensBreakdown breakdown;
    breakdown.choice = choice;
    breakdown.isEmpty = source.empty();
    if (breakdown.isEmpty) return breakdown;
    // Only a range gets a summary. It adds up the clients' own totals, not those of their models.
    if (!choice.scope.isDay()) {
        Summary summary;
        for (const auto& agent : source) {
            summary.cost += agent.cost;
            summary.tokens += agent.totalTokens;
        }
        breakdown.summary = summary;
    }
    std::vector<std::pair<double, double>> amounts;
    if (choice.grouping == BreakdownGrouping::providers) {
        for (const auto& agent : source) amounts.emplace_back(agent.cost, agent.totalTokens);
        breakdown.measure = breakdownMeasure(amounts);
        for (const auto& agent : source) {
            Row row{agent.client,
                    tokensClientDisplayName(agent.client),
                    agent.client,
                    agent.cost,
                    agent.totalTokens,
                    breakdown.measure.share(agent.cost, agent.totalTokens),
                    {}};
            // Clients and their nested models keep the source order; only the grouping by model is
            // sorted.
            for (const auto& model : agent.models) row.models.push_back({model.modelId, model.cost, model.totalTokens});
            breakdown.rows.push_back(std::move(row));
        }
        return breakdown;
    }
    const auto models = breakdownModels(source);
    for (const auto& model : models) amounts.emplace_back(model.cost, model.tokens);
    breakdown.measure = breakdownMeasure(amounts);
    for (const auto& model : models) {
        breakdown.rows.push_back({model.id,
                                  model.id,
                                  model.clients.empty() ? std::string() : model.clients.front(),
                                  model.cost,
                                  model.tokens,
                                  breakdown.measure.share(model.cost, model.tokens),
                                  {}});
    }
    return breakdown;
}

// Scales the share to the bar's width, caps it at full width and never goes below
// kMinimumShareBar, so a share of 0 still shows a stub. A quarter share of 200 gives 50 if that
// exceeds the minimum.
double TokensBreakdown::shareBarWidth(double share, double width) {
    const double filled = share >= 1 ? width : share * width;
    // NaN (a damaged figure) falls through to the stub too.
    return filled > kMinimumShareBar ? filled : kMinimumShareBar;
}

}  // namespace tallimo
