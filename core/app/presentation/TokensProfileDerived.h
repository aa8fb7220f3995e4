#pragma once
// What the tokens page derives from one profile, once per profile, day and locale: the heatmap,
// the habits, the agents of the usage chart's filter and, per analysis range, the analysed profile
// (without its days: they are the profile's own), its insights and its agent rows. The cache keeps
// the last result and hands it back while the inputs stay the same; it keys on the shared profile
// itself, not a copy. Also the breakdown's scope and grouping choices.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app/tokens/TokensAnalysisRange.h"
#include "core/app/tokens/TokensDayClientDetail.h"
#include "core/app/tokens/TokensHabits.h"
#include "core/app/tokens/TokensHeatmap.h"
#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

/// The breakdown shows the displayed day, or one analysis range.
struct BreakdownScope {
    std::optional<TokensAnalysisRange> range;  // nothing: the day
    static BreakdownScope day() { return {}; }
    static BreakdownScope of(TokensAnalysisRange r) { return {r}; }
    bool isDay() const { return !range; }
    bool operator==(const BreakdownScope&) const = default;
};

enum class BreakdownGrouping { providers, models };

struct TokensProfileDerived {
    TokensHeatmap heatmap;
    std::optional<TokensHabits> habits;
    std::vector<std::string> providerIDs;
    /// Each range's analysis with its contributions left empty: its ranges, stats and model usage.
    std::map<TokensAnalysisRange, TokensProfile> analyses;
    std::map<TokensAnalysisRange, TokensInsights> rangeInsights;
    std::map<TokensAnalysisRange, std::vector<TokensDayClientDetail>> rangeClients;

    static TokensProfileDerived make(const TokensProfile& profile, const std::string& today,
                                     const std::vector<std::string>& monthTitles);
    /// The agent rows of `days` summed per agent, models merged by id; ordered by cost, then tokens,
    /// then id.
    static std::vector<TokensDayClientDetail> rangeClientDetails(const std::vector<TokensProfile::Day>& days);
};

class TokensProfileDerivedCache {
public:
    /// The derived data of (profile, today, locale): computed when any of them changed since the
    /// last call (month titles asked for only then), else the kept result.
    const TokensProfileDerived& derived(const std::shared_ptr<const TokensProfile>& profile, const std::string& today,
                                        const std::string& locale,
                                        const std::function<std::vector<std::string>()>& monthTitles);
    /// How many times it computed (for tests).
    int computations() const { return computations_; }

private:
    struct Key {
        std::shared_ptr<const TokensProfile> profile;  // the same object: shared profiles never change
        std::string today;
        std::string locale;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> key_;
    std::optional<TokensProfileDerived> value_;
    int computations_ = 0;
};

}  // namespace tallimo
