/*
 * Builds the tokens page's web addresses and hands each back as text. publicProfile escapes the
 * name, joins it to the base and returns the result only if TokensUrl can parse it; attribution
 * turns to home when that yields nothing. loadableAvatar tests an address the profile already
 * holds and passes it on unchanged.
 */
#include "core/app/presentation/TokensProfileLinks.h"

#include "core/app/tokens/TokensUrl.h"
#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

std::string TokensProfileLinks::escapedSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and the shift below would index
        // kHex out of bounds.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            result += c;
        } else {
            result += '%';
            // High half first: a space, 0x20, becomes "%20".
            result += kHex[byte >> 4];
            result += kHex[byte & 0xF];
        }
    }
    return result;
}

std::optional<std::string> TokensProfileLinks::publicProfile(std::string_view username) {
    if (username.empty()) return std::nullopt;
    std::string url = std::string(endpoints::kTokenLeaderboardBaseURL) + "/u/" + escapedSegment(username);
    if (!TokensUrl::parse(url)) return std::nullopt;
    return url;
}

std::string TokensProfileLinks::attribution(const std::optional<std::string>& username) {
    if (username) {
        if (auto url = publicProfile(*username)) return *url;
    }
    return home();
}

std::string TokensProfileLinks::home() { return endpoints::kTokenLeaderboardBaseURL; }

std::string TokensProfileLinks::leaderboard() { return TokensProfile::leaderboardURL(); }

std::optional<std::string> TokensProfileLinks::loadableAvatar(const TokensProfile& profile) {
    auto url = profile.avatarURL();
    if (!url) return std::nullopt;
    const auto parts = TokensUrl::parse(*url);
    // The scheme is compared in lower case, so "HTTPS" passes as well.
    if (!parts || !parts->scheme || lowercased(*parts->scheme, "en_US") != "https" || !parts->host ||
        parts->host->empty()) {
        return std::nullopt;
    }
    return url;
}

}  // namespace tallimo
