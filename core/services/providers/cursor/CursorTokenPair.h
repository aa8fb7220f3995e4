#pragma once
// An access token with its refresh token, as the Cursor login poll and renewal hand them out.
#include <string>

namespace tallimo {

struct CursorTokenPair {
    std::string accessToken;
    std::string refreshToken;  // may be empty where a reply left it out

    bool operator==(const CursorTokenPair&) const = default;
};

}  // namespace tallimo
