#pragma once
// The credential record of one DeepSeek connection: the user's API key. Its JSON ({"apiKey": …}) is
// the bytes of the keyring item that the application writes and the widget host reads.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace tallimo {

struct DeepSeekCredentials {
    std::string apiKey;

    bool operator==(const DeepSeekCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when "apiKey" is missing, null or not a string; other members are ignored.
    static DeepSeekCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<DeepSeekCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
