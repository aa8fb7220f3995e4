#pragma once
// The credential record of one OpenCode Go connection: the API key as the user entered it. Its JSON
// ({"apiKey": …}, required) is the keyring item that the application and the widget host both read.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace tallimo {

struct OpenCodeGoCredentials {
    std::string apiKey;

    bool operator==(const OpenCodeGoCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when "apiKey" is missing, null or not a string.
    static OpenCodeGoCredentials fromJson(const JsonReader& reader);
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<OpenCodeGoCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
