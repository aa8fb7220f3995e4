#pragma once
// The rows of the receipt's "AGENT / MODEL" table: per agent its tokens, cost and models, summed over
// the given days and ordered by the receipt's metric (larger first, then by name).
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensReceiptSnapshot.h"

namespace tallimo {

struct ReceiptAgent {
    struct Model {
        std::string id;
        double tokens = 0;
        double cost = 0;
        bool operator==(const Model&) const = default;
    };

    std::string client;
    double tokens = 0;
    double cost = 0;
    std::vector<Model> models;

    bool operator==(const ReceiptAgent&) const = default;

    /// One row per agent with tokens or cost above 0 (its models all kept), both levels in the
    /// receipt order under `metric`.
    static std::vector<ReceiptAgent> aggregate(const std::vector<TokensProfile::Day>& days, ReceiptMetric metric);
};

}  // namespace tallimo
