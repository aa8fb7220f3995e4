#pragma once
// The credential record of one Codex connection. Its JSON is the bytes of the keyring item that
// the application and the widget host both read and rewrite: the field names as keys, the expiry as
// seconds since 1 January 2001; every member is required when reading.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct CodexCredentials {
    std::string accessToken;
    std::string refreshToken;
    std::string idToken;  // the last identity token received (a JWT)
    Date expiresAt;
    std::string accountID;  // ChatGPT account; empty when unknown
    std::string email;      // empty when absent

    bool operator==(const CodexCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null or of another type.
    static CodexCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<CodexCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
