#pragma once
// The figures of the tokens page's breakdown card: where one period's cost and tokens went, per
// agent or per model, for an analysis range or for the displayed day. Each list measures itself in
// dollars, or in tokens when it has no cost at all; every row carries its share of that total.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/tokens/TokensDayClientDetail.h"
#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

/// The breakdown's two choices, kept by the page so they outlive a rebuild of the section.
struct BreakdownChoice {
    BreakdownScope scope = BreakdownScope::day();
    BreakdownGrouping grouping = BreakdownGrouping::providers;
    bool operator==(const BreakdownChoice&) const = default;
};

/// One model summed over every agent that used it.
struct BreakdownModel {
    std::string id;
    double cost = 0;
    double tokens = 0;
    /// The agents whose entries were added, in row order, one per entry.
    std::vector<std::string> clients;
    bool operator==(const BreakdownModel&) const = default;
};

/// What a list's shares are taken of: its cost when it has any, else its tokens.
struct BreakdownMeasure {
    bool byCost = false;
    double total = 0;
    /// The value's part of the total (its cost or its tokens); 0 when the total is not above 0.
    double share(double cost, double tokens) const;
    bool operator==(const BreakdownMeasure&) const = default;
};

/// The measure of a list of (cost, tokens) pairs.
BreakdownMeasure breakdownMeasure(const std::vector<std::pair<double, double>>& costsAndTokens);
/// The models of `source` summed by id; by cost, then tokens, descending, then id.
std::vector<BreakdownModel> breakdownModels(const std::vector<TokensDayClientDetail>& source);

struct TokensBreakdown {
    /// A model under an agent row: amounts only, no share.
    struct Line {
        std::string modelId;
        double cost = 0;
        double tokens = 0;
        bool operator==(const Line&) const = default;
    };
    struct Row {
        std::string id;  // agent id or model id
        /// The agent's display name, or the model id as reported.
        std::string name;
        /// The series whose colour the share bar takes: the agent, or the model's first agent.
        std::string colorSeries;
        double cost = 0;
        double tokens = 0;
        double share = 0;
        std::vector<Line> models;  // agent rows only
        bool operator==(const Row&) const = default;
    };
    struct Summary {
        double cost = 0;
        double tokens = 0;
        bool operator==(const Summary&) const = default;
    };

    BreakdownChoice choice;
    /// Nothing recorded in the scope: the card shows its empty text instead of rows.
    bool isEmpty = true;
    /// The scope's totals; range scopes only.
    std::optional<Summary> summary;
    BreakdownMeasure measure;
    std::vector<Row> rows;

    bool operator==(const TokensBreakdown&) const = default;

    /// The agent entries a scope shows: the range's rows of the derived data (none without an entry),
    /// or the displayed day's own.
    static std::vector<TokensDayClientDetail> rowSource(const TokensProfile& profile,
                                                        const TokensProfileDerived& derived, BreakdownScope scope,
                                                        const std::string& displayedDay);
    /// The card of `source` (the rows of the choice's scope) in the choice's grouping.
    static TokensBreakdown make(const std::vector<TokensDayClientDetail>& source, const BreakdownChoice& choice);
    /// The filled width of a share bar `width` wide: the share of it, all of it from a share of 1,
    /// never below a 4-point stub so an empty share still shows.
    static double shareBarWidth(double share, double width);
    static constexpr double kMinimumShareBar = 4;
};

}  // namespace tallimo
