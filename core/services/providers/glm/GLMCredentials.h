#pragma once
// The credential record of one GLM connection: the API key and the platform that issued it. Its
// JSON ({"apiKey": …, "region": "bigmodel-cn" | "global"}) is the bytes of the keyring item that the
// application writes and the widget host reads.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/services/providers/glm/GLMRegion.h"

namespace tallimo {

struct GLMCredentials {
    std::string apiKey;
    GLMRegion region = GLMRegion::global;

    bool operator==(const GLMCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when "apiKey" or "region" is missing, null or not a string, or the
    /// region is not one of the two raw values; other members are ignored.
    static GLMCredentials fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the keyring item's bytes).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<GLMCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
