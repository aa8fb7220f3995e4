#pragma once
// The credential record of one Claude connection. Its JSON is the bytes of the keyring item that
// the application and the widget host both read and rewrite: the field names as keys, the expiry as
// seconds since 1 January 2001; every member is required when reading.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct ClaudeCredentials {
    std::string accessToken;
    std::string refreshToken;
    Date expiresAt;
    std::string accountID;         // empty when the service never named one
    std::string email;             // empty when the service gave none
    std::string organizationID;    // empty when the service gave none
    std::string organizationName;  // empty when the service gave none

    bool operator==(const ClaudeCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null or of another type.
    static ClaudeCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<ClaudeCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
