#pragma once
// The credential record of one MiniMax connection: the Token Plan key as the user entered it and
// its region. Its JSON is the keyring item that the application and the widget host both read;
// both members are required and the region must be one of its raw values.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/services/providers/minimax/MiniMaxRegion.h"

namespace tallimo {

struct MiniMaxCredentials {
    std::string apiKey;
    MiniMaxRegion region = MiniMaxRegion::global;

    bool operator==(const MiniMaxCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when a member is missing, null, of another type or an unknown region.
    static MiniMaxCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<MiniMaxCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
