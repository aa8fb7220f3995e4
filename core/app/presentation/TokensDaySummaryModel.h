#pragma once
// What the displayed-day summary under the contributions heatmap shows: the day's key, its cost and
// tokens, and the agents that spent the most that day (at most four, largest cost first).
#include <string>
#include <vector>

#include "core/app/tokens/TokensDayClientDetail.h"
#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensDaySummaryModel {
    static constexpr std::size_t kMaxAgents = 4;

    struct Agent {
        std::string client;
        std::string name;
        double cost = 0;
        bool operator==(const Agent&) const = default;
    };

    std::string dayKey;
    double cost = 0;
    double tokens = 0;
    /// Empty: nothing was recorded that day.
    std::vector<Agent> agents;

    bool operator==(const TokensDaySummaryModel&) const = default;

    /// The summary of `dayKey` of `profile` (an empty day when the profile has no entry for it).
    static TokensDaySummaryModel make(const TokensProfile& profile, const std::string& dayKey);
};

}  // namespace tallimo
