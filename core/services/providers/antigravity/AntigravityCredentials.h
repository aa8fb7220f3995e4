#pragma once
// The credential record of one Antigravity connection (Google sign-in). Its JSON is the bytes of
// the keyring item that the application and the widget host both read and rewrite: the field names
// as keys, the expiry as seconds since 1 January 2001; every member is required when reading.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct AntigravityCredentials {
    std::string accessToken;
    std::string refreshToken;
    Date expiresAt;
    std::string email;

    /// How long before its expiry a token counts as due for renewal.
    static constexpr double kRefreshLeadSeconds = 300;

    bool operator==(const AntigravityCredentials&) const = default;

    /// Whether the token must be renewed before use at `now`: an empty access token, the token the
    /// service has just refused (`rejectedAccessToken`, compared exactly), or an expiry at or before
    /// now + 300 s.
    bool needsRefresh(const std::optional<std::string>& rejectedAccessToken, Date now) const;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null or of another type.
    static AntigravityCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<AntigravityCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
