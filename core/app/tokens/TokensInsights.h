#pragma once
// The summary figures of a profile's day range: active days, averages, the 30-day pace with its
// monthly projection and change, streaks, cache hit rate, cost per million tokens and agent shares.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensInsights {
    struct Pace {
        std::int64_t window = 0;
        double cost = 0;
        double tokens = 0;
        double monthlyCost = 0;
        double monthlyTokens = 0;
        std::optional<double> change;
        bool operator==(const Pace&) const = default;
    };

    struct Provider {
        std::string client;
        double tokens = 0;
        double cost = 0;
        double share = 0;
        std::optional<std::string> topModel;
        bool operator==(const Provider&) const = default;
    };

    std::int64_t rangeDays = 0;
    std::int64_t activeDays = 0;
    double costPerActiveDay = 0;
    double tokensPerActiveDay = 0;
    std::optional<Pace> pace;
    std::int64_t currentStreak = 0;
    std::int64_t longestStreak = 0;
    std::optional<double> cacheHitRate;
    std::optional<double> costPerMillionTokens;
    std::vector<Provider> providers;

    bool operator==(const TokensInsights&) const = default;

    /// The insights of a whole or analysed profile; `today` is the user's local day key.
    static TokensInsights make(const TokensProfile& profile, const std::string& today);
    /// The same for an analysis kept without its days, over the profile's `days`.
    static TokensInsights make(const TokensProfile& profile, const std::vector<TokensProfile::Day>& days,
                               const std::string& today);

    /// The insights a day is compared with: those of the 30 days that end at the profile's latest
    /// day (its month analysis), as the Usage page shows them beside the day.
    static TokensInsights averageDayBasis(const TokensProfile& profile, const std::string& today);
    /// A day's tokens over the tokens per active day of `basis` (averageDayBasis): the one "versus
    /// average day" factor, on the receipt and on the Usage page alike. Nothing without tokens or
    /// without an average.
    static std::optional<double> versusAverageDay(double dayTokens, const TokensInsights& basis);
};

}  // namespace tallimo
