#pragma once
// The figures of the panel's today card for one day of a profile: totals, the token kinds with a
// positive count (in kind order), the breakdown's sum and the agents ordered by tokens; and the
// widths of the token-mix bar's segments.
#include <string>
#include <vector>

#include "core/app/tokens/TokensDayClientDetail.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensTokenParts.h"

namespace tallimo {

/// Larger totalTokens first; equal totals keep their order.
void sortSourcesByTokens(std::vector<TokensDayClientDetail>& sources);
void sortModelsByTokens(std::vector<TokensDayClientDetail::Model>& models);

struct MenuBarTokensTodayFigures {
    std::string dayKey;
    double tokens = 0;
    double cost = 0;
    std::vector<TokensTokenPart> parts;
    double breakdownTotal = 0;
    std::vector<TokensDayClientDetail> sources;

    static MenuBarTokensTodayFigures make(const TokensProfile& profile, const std::string& dayKey);

    /// The share button prints only a day with tokens.
    bool canShare() const { return tokens > 0; }

    /// Width of each part's segment in a bar `width` wide: width × value, divided by the breakdown's
    /// sum when that is at least 1; never below 3.
    static std::vector<double> segmentWidths(const std::vector<TokensTokenPart>& parts, double breakdownTotal,
                                             double width);
    static constexpr double kMinimumSegmentWidth = 3;
};

}  // namespace tallimo
