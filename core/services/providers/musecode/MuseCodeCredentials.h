#pragma once
// The credential record of one Muse Code connection: the bearer token of a device sign-in and the
// account it belongs to. Its JSON is the keyring item that the application writes once and both
// deliverables read; the token is never renewed.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace tallimo {

struct MuseCodeCredentials {
    std::string accessToken;
    std::optional<std::string> email;      // as the usage endpoint reported it at sign-in
    std::optional<std::string> accountID;  // ditto; trimmed, it is the connection's account identity

    bool operator==(const MuseCodeCredentials&) const = default;

    /// "accessToken" always; "email" and "accountID" only when present.
    Json toJson() const;
    /// Throws JsonDecodeError without "accessToken" or for a member of another type; a missing or
    /// null "email" / "accountID" is absent.
    static MuseCodeCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<MuseCodeCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
