#pragma once
// One agent's spending within one day, grouped from the day's per-agent-and-model rows.
#include <string>
#include <vector>

#include "core/app/tokens/TokensTokenParts.h"

namespace tallimo {

struct TokensDayClientDetail {
    /// One model of one agent.
    struct Model {
        std::string modelId;
        TokensTokenParts tokens;
        double totalTokens = 0;
        double cost = 0;
        double messages = 0;
        bool operator==(const Model&) const = default;
    };

    std::string client;
    TokensTokenParts tokens;
    double totalTokens = 0;
    double cost = 0;
    double messages = 0;
    std::vector<Model> models;

    bool operator==(const TokensDayClientDetail&) const = default;
};

}  // namespace tallimo
