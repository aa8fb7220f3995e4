#pragma once
// The three windows of the profile page: the last 7 days, 30 days or 12 months of a profile.
#include <array>
#include <optional>

namespace tallimo {

/// The raw value is the window length in days.
enum class TokensAnalysisRange : int { week = 7, month = 30, year = 365 };

inline constexpr std::array<TokensAnalysisRange, 3> kAllTokensAnalysisRanges = {
    TokensAnalysisRange::week, TokensAnalysisRange::month, TokensAnalysisRange::year};

inline constexpr int rawValue(TokensAnalysisRange range) { return static_cast<int>(range); }

/// The range of a raw value; nothing for any other number.
inline constexpr std::optional<TokensAnalysisRange> tokensAnalysisRangeFromRaw(int raw) {
    for (auto range : kAllTokensAnalysisRanges) {
        if (rawValue(range) == raw) return range;
    }
    return std::nullopt;
}

}  // namespace tallimo

template <>
struct std::hash<tallimo::TokensAnalysisRange> {
    std::size_t operator()(tallimo::TokensAnalysisRange range) const noexcept {
        return std::hash<int>{}(tallimo::rawValue(range));
    }
};
