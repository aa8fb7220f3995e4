#pragma once
// The credential record of one Cursor connection. Its JSON is the bytes of the keyring item that
// the application and the widget host both read and rewrite: the field names as keys, the expiry as
// seconds since 1 January 2001; all four members are required when reading, others are ignored.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct CursorCredentials {
    std::string accessToken;   // a JSON Web Token carrying "exp" and "sub"
    std::string refreshToken;  // empty: the record can no longer be renewed
    Date expiresAt;
    std::string userID;  // the user part of the token's "sub"; empty when it had none

    bool operator==(const CursorCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null or of another type.
    static CursorCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<CursorCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
