#pragma once
// The credential record of one Grok connection. Its JSON is the bytes of the keyring item that
// the application and the widget host both read and rewrite: the field names as keys, the expiry as
// seconds since 1 January 2001; every member is required when reading.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct GrokCredentials {
    std::string accessToken;
    std::string refreshToken;
    Date expiresAt;
    std::string userID;     // subject of the userinfo answer; empty when never learned
    std::string email;      // empty when never learned
    std::string firstName;  // given name, or the full name
    std::string lastName;
    std::string teamID;         // never filled by the service; carried over by renewals
    std::string principalType;  // never filled by the service; carried over by renewals

    bool operator==(const GrokCredentials&) const = default;

    /// The trimmed first and last names, the empty ones dropped, joined with one space.
    std::string displayName() const;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null or of another type.
    static GrokCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<GrokCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
