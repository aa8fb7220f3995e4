#pragma once
// What the token mix section shows of one range: the five token kinds with their counts and shares
// of the range's total, and the widths of the stacked bar's segments.
#include <optional>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensTokenParts.h"

namespace tallimo {

struct TokensTokenMixFigures {
    static constexpr double kBarHeight = 12;
    static constexpr double kSegmentSpacing = 1;
    /// The narrowest a segment with any tokens gets, so a small kind stays visible.
    static constexpr double kMinimumSegment = 3;

    struct Entry {
        TokensTokenKind kind = TokensTokenKind::input;
        double value = 0;
        std::string countText;
        /// "25.0%"; nothing when the range has no tokens.
        std::optional<std::string> shareText;
        bool operator==(const Entry&) const = default;
    };

    /// Always all five kinds, in kind order, zeros included.
    std::vector<Entry> entries;
    /// The sum of the five parts (not the profile's total).
    double total = 0;

    bool operator==(const TokensTokenMixFigures&) const = default;

    /// The bar shows only when the range has tokens.
    bool showsBar() const { return total > 0; }
    /// Each segment's width in a bar `width` wide, in kind order: its part of the width, at least
    /// kMinimumSegment when it has tokens, 0 when it has none.
    std::vector<double> segmentWidths(double width) const;

    /// The figures of an analysed profile's statistics; counts and shares in `displayLocale`.
    static TokensTokenMixFigures make(const TokensProfile::Stats& stats, const std::string& displayLocale);
};

}  // namespace tallimo
