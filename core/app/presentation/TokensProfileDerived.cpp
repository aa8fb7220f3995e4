/*
 * Computes what the tokens page needs from a profile and keeps the latest result. For week, month
 * and year it makes an analysis, its insights and its agent rows; the heatmap, the habits and the
 * provider list come from the profile itself. Day lists are passed as pointers into the profile's
 * contributions, so those must stay in place while the work runs. The cache recomputes only when
 * profile, day or locale differ from the last call.
 */
#include "core/app/presentation/TokensProfileDerived.h"

#include <algorithm>
#include <set>

#include "core/app/tokens/TokensClientNames.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

constexpr TokensAnalysisRange kRanges[] = {TokensAnalysisRange::week, TokensAnalysisRange::month,
                                           TokensAnalysisRange::year};

// Larger cost first, then more tokens, then the smaller id. The id settles ties because std::sort
// does not keep the order of equal rows. With equal costs and tokens of 10 and 50, the row with 50
// leads.
template <class Row, class Id>
void sortBySpending(std::vector<Row>& rows, Id id) {
    std::sort(rows.begin(), rows.end(), [&id](const Row& a, const Row& b) {
        if (a.cost != b.cost) return a.cost > b.cost;
        if (a.totalTokens != b.totalTokens) return a.totalTokens > b.totalTokens;
        return id(a) < id(b);
    });
}

// The agent rows of days kept elsewhere (no copy of them).
std::vector<TokensDayClientDetail> clientDetailsOfKeptDays(const std::vector<const TokensProfile::Day*>& days) {
    std::vector<TokensDayClientDetail> agents;
    // Maps an agent to its position in the list; a pointer would dangle once the list grows.
    std::map<std::string, std::size_t> index;
    for (const auto* day : days) {
        for (const auto& detail : day->clientDetails()) {
            // The current size is the position a new row gets from the push below; an agent
            // already present yields its earlier position instead.
            auto [it, inserted] = index.emplace(detail.client, agents.size());
            if (inserted) {
                agents.push_back(detail);
                continue;
            }
            auto& agent = agents[it->second];
            agent.tokens += detail.tokens;
            agent.totalTokens += detail.totalTokens;
            agent.cost += detail.cost;
            agent.messages += detail.messages;
            for (const auto& model : detail.models) {
                auto found = std::find_if(agent.models.begin(), agent.models.end(),
                                          [&model](const auto& m) { return m.modelId == model.modelId; });
                if (found == agent.models.end()) {
                    agent.models.push_back(model);
                } else {
                    found->tokens += model.tokens;
                    found->totalTokens += model.totalTokens;
                    found->cost += model.cost;
                    found->messages += model.messages;
                }
            }
        }
    }
    // Sorting waits until the days are merged, because moving agents earlier would make the stored
    // positions wrong.
    for (auto& agent : agents) sortBySpending(agent.models, [](const auto& m) { return m.modelId; });
    sortBySpending(agents, [](const auto& a) { return a.client; });
    return agents;
}

}  // namespace

std::vector<TokensDayClientDetail> TokensProfileDerived::rangeClientDetails(
    const std::vector<TokensProfile::Day>& days) {
    std::vector<const TokensProfile::Day*> pointers;
    pointers.reserve(days.size());
    for (const auto& day : days) pointers.push_back(&day);
    return clientDetailsOfKeptDays(pointers);
}

TokensProfileDerived TokensProfileDerived::make(const TokensProfile& profile, const std::string& today,
                                                const std::vector<std::string>& monthTitles) {
    TokensProfileDerived derived;
    derived.heatmap = TokensHeatmap::make(profile, monthTitles);
    // Every analysis reads the profile's own days; none keeps a copy of them.
    for (const auto range : kRanges) {
        // A window that cannot be placed analyses as the profile itself (damaged dates only).
        auto analysed = profile.analysisWithoutDays(range).value_or(profile);
        // Insights and agent rows read the analysis, so both come before it is moved into the map.
        derived.rangeInsights.emplace(range, TokensInsights::make(analysed, profile.contributions, today));
        std::vector<const TokensProfile::Day*> inRange;
        for (const auto& day : profile.contributions) {
            if (analysed.includesDay(day.date)) inRange.push_back(&day);
        }
        derived.rangeClients.emplace(range, clientDetailsOfKeptDays(inRange));
        derived.analyses.emplace(range, std::move(analysed));
    }
    std::vector<const TokensProfile::Day*> days;
    for (const auto& day : profile.contributions) {
        if (profile.includesDay(day.date)) days.push_back(&day);
    }
    derived.habits = TokensHabits::ofKeptDays(days);
    std::set<std::string> seen;
    for (const auto* day : days) {
        for (const auto& client : day->clients) {
            // The set drops repeats while the list keeps first-seen order, which the stable sort
            // below preserves for names equal in lower case.
            if (seen.insert(client.client).second) derived.providerIDs.push_back(client.client);
        }
    }
    std::stable_sort(derived.providerIDs.begin(), derived.providerIDs.end(), [](const auto& a, const auto& b) {
        return lowercased(tokensClientDisplayName(a)) < lowercased(tokensClientDisplayName(b));
    });
    return derived;
}

const TokensProfileDerived& TokensProfileDerivedCache::derived(
    const std::shared_ptr<const TokensProfile>& profile, const std::string& today, const std::string& locale,
    const std::function<std::vector<std::string>()>& monthTitles) {
    Key key{profile, today, locale};
    // A hit returns the kept object and a later miss destroys it, so callers must not hold the
    // reference across calls.
    if (value_ && key_ && *key_ == key) return *value_;
    // Titles are fetched only on a miss and are not part of the key, so they must follow from the
    // locale alone.
    const auto titles = monthTitles ? monthTitles() : std::vector<std::string>{};
    ++computations_;
    // The old result goes before the new one is made: two of them never live side by side.
    value_.reset();
    key_.reset();
    value_ = TokensProfileDerived::make(*profile, today, titles);
    // The key is stored last: if making the result throws, the cache stays empty and the next call
    // computes again.
    key_ = std::move(key);
    return *value_;
}

}  // namespace tallimo
