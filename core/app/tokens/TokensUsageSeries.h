#pragma once
// The daily usage chart: per day one stacked bar with a segment per agent (tokens or dollars), the
// largest agents by name and the rest folded into "__other__", plus a trailing 30-day average.
#include <optional>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensUsageSeries {
    /// The identifier of the folded agents' segment.
    static constexpr const char* kOtherSeries = "__other__";

    enum class Metric { tokens, cost };

    struct Sample {
        int dayIndex = 0;
        Date date;
        std::string series;
        double value = 0;
        double base = 0;
        bool operator==(const Sample&) const = default;
        /// "<dayIndex>-<series>".
        std::string id() const;
    };

    std::vector<Sample> samples;
    std::vector<std::string> seriesIDs;
    std::vector<Date> dates;
    std::vector<double> totals;
    std::vector<std::optional<double>> average;

    bool operator==(const TokensUsageSeries&) const = default;

    /// The series of the days from `startKey` to `endKey` (both included). `days` may hold every
    /// contribution of the profile, in any order. With `agent`, only that agent's rows count;
    /// without, the `limit` largest agents are named and the rest folded.
    static TokensUsageSeries make(const std::vector<TokensProfile::Day>& days,
                                  const std::optional<std::string>& startKey, const std::optional<std::string>& endKey,
                                  Metric metric, const std::optional<std::string>& agent, int limit);
};

/// "tokens", "cost".
std::string_view rawValue(TokensUsageSeries::Metric metric);

}  // namespace tallimo
