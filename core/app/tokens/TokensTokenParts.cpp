/*
 * Ties each token kind to its raw text and to its field in the split count. Parsing and the parts
 * list both walk the shared list of kinds, so a new kind must be added to that list as well as to
 * the switches here.
 */
#include "core/app/tokens/TokensTokenParts.h"

namespace tallimo {

std::string_view rawValue(TokensTokenKind kind) {
    switch (kind) {
        case TokensTokenKind::input:
            return "input";
        case TokensTokenKind::output:
            return "output";
        case TokensTokenKind::cacheRead:
            return "cacheRead";
        case TokensTokenKind::cacheWrite:
            return "cacheWrite";
        case TokensTokenKind::reasoning:
            return "reasoning";
    }
    // Reached only by a value outside the enumerators, which then reads as input.
    return "input";
}

// Compares against `rawValue`, so the two directions cannot drift apart; "cacheread" matches
// nothing because of its case.
std::optional<TokensTokenKind> tokensTokenKindFromRaw(std::string_view raw) {
    for (auto kind : kAllTokensTokenKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

double TokensTokenParts::value(TokensTokenKind kind) const {
    switch (kind) {
        case TokensTokenKind::input:
            return input;
        case TokensTokenKind::output:
            return output;
        case TokensTokenKind::cacheRead:
            return cacheRead;
        case TokensTokenKind::cacheWrite:
            return cacheWrite;
        case TokensTokenKind::reasoning:
            return reasoning;
    }
    return 0;
}

std::vector<TokensTokenPart> TokensTokenParts::parts() const {
    std::vector<TokensTokenPart> result;
    result.reserve(kAllTokensTokenKinds.size());
    // Zero parts are kept: input 3 and output 5 still give five entries, the last three with value
    // 0.
    for (auto kind : kAllTokensTokenKinds) result.push_back({kind, value(kind)});
    return result;
}

TokensTokenParts& TokensTokenParts::operator+=(const TokensTokenParts& other) {
    input += other.input;
    output += other.output;
    cacheRead += other.cacheRead;
    cacheWrite += other.cacheWrite;
    reasoning += other.reasoning;
    return *this;
}

}  // namespace tallimo
