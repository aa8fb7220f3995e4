#pragma once
// The leaderboard addresses the tokens page opens or loads: a user's public profile page (the name
// written as one escaped path segment, so no name can reach another path or site), the home page, the
// leaderboard, and the avatar picture, which is loaded only from an https address.
#include <optional>
#include <string>
#include <string_view>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensProfileLinks {
    TokensProfileLinks() = delete;
    /// "<base>/u/<escaped name>"; nothing for an empty name or when the result is not an address.
    static std::optional<std::string> publicProfile(std::string_view username);
    /// The public profile of the name, else the home page.
    static std::string attribution(const std::optional<std::string>& username);
    static std::string home();
    static std::string leaderboard();
    /// The profile's avatar address when it is an https address with a host; nothing otherwise.
    static std::optional<std::string> loadableAvatar(const TokensProfile& profile);
    /// `text` with every byte but ASCII letters, digits and "-._~" written as %XX.
    static std::string escapedSegment(std::string_view text);
};

}  // namespace tallimo
