#pragma once
// The credential record of one Kimi connection. Its JSON is the bytes of the keyring item that the
// application and the widget host both read and rewrite: the field names as keys, the expiry as
// seconds since 1 January 2001; all six members are required when reading.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct KimiCredentials {
    std::string accessToken;
    std::string refreshToken;  // empty: the record can no longer be renewed
    std::string tokenType;
    std::string scope;
    Date expiresAt;
    std::string deviceID;  // sent as "X-Msh-Device-Id"; fixed at sign-in, kept by every renewal

    bool operator==(const KimiCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null or of another type.
    static KimiCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<KimiCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
