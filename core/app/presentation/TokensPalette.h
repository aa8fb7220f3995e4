#pragma once
// The colours of the tokens views as packed 0xRRGGBB values, light and dark: one per token kind, one
// per chart series (an agent's brand colour, else a colour of its own for every agent the leaderboard
// names, else a slot picked by a hash of its id, grey for the folded "__other__" series) and the
// page's accent; and the token kinds' titles.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/tokens/TokensTokenParts.h"

namespace tallimo {

struct TokensPalette {
    TokensPalette() = delete;

    static std::uint32_t tokenKind(TokensTokenKind kind, bool dark);
    /// h = h × 33 + byte over the UTF-8 bytes, wrapping.
    static std::uint64_t seriesHash(std::uint64_t seed, std::string_view id);
    static std::uint32_t series(std::string_view id, bool dark);
    static std::uint32_t accent(bool dark) { return dark ? 0x60A5FA : 0x2563EB; }
    /// The series id of the bucket that folds the smaller series.
    static constexpr std::string_view kOtherSeries = "__other__";
};

/// "Input", "Output", "Cache read", "Cache write", "Reasoning", localised.
std::string tokensTokenKindTitle(TokensTokenKind kind, const std::string& locale);

}  // namespace tallimo
