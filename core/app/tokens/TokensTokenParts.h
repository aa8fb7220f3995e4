#pragma once
// A token count split by kind, and the kinds themselves. Shared by the profile model, the day
// details and the views that colour each kind.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tallimo {

enum class TokensTokenKind { input, output, cacheRead, cacheWrite, reasoning };

/// Every kind, in display order.
inline constexpr std::array<TokensTokenKind, 5> kAllTokensTokenKinds = {
    TokensTokenKind::input, TokensTokenKind::output, TokensTokenKind::cacheRead, TokensTokenKind::cacheWrite,
    TokensTokenKind::reasoning};

/// "input", "output", "cacheRead", "cacheWrite", "reasoning".
std::string_view rawValue(TokensTokenKind kind);
/// The kind of a raw text (case-sensitive); nothing for any other text.
std::optional<TokensTokenKind> tokensTokenKindFromRaw(std::string_view raw);

/// One slice of a breakdown.
struct TokensTokenPart {
    TokensTokenKind kind = TokensTokenKind::input;
    double value = 0;
    bool operator==(const TokensTokenPart&) const = default;
};

struct TokensTokenParts {
    double input = 0;
    double output = 0;
    double cacheRead = 0;
    double cacheWrite = 0;
    double reasoning = 0;

    bool operator==(const TokensTokenParts&) const = default;

    /// input + output + cacheRead + cacheWrite + reasoning, added in that order (the order matters
    /// for the last bits of a double, and every reader must agree).
    double total() const { return input + output + cacheRead + cacheWrite + reasoning; }
    double value(TokensTokenKind kind) const;
    /// The five parts in kind order.
    std::vector<TokensTokenPart> parts() const;
    /// Part-by-part sum.
    TokensTokenParts& operator+=(const TokensTokenParts& other);
};

}  // namespace tallimo
