#pragma once
// The reply of the Kimi token endpoint, for the device-code grant and the refresh grant alike.
// Every member is optional (absent and null are the same); a member of another type makes the
// whole reply unreadable.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace tallimo {

struct KimiTokenResponse {
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<std::string> tokenType;
    std::optional<double> expiresIn;  // seconds, whole or fractional
    std::optional<std::string> scope;
    std::optional<std::string> error;
    std::optional<std::string> errorDescription;

    /// Throws JsonDecodeError when this is not an object or a member has another type.
    static KimiTokenResponse fromJson(const JsonReader& reader);
    /// Parses and reads `bytes`; throws JsonDecodeError.
    static KimiTokenResponse decode(std::string_view bytes);
};

}  // namespace tallimo
