#pragma once
// A Qoder job token: what the usage endpoint takes in place of the personal access token. It lives
// only inside the connection's QoderCredentials.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct QoderAccessToken {
    std::string value;              // as issued, trimmed
    std::optional<Date> expiresAt;  // after it Qoder refuses the token; left out of the JSON when absent

    bool operator==(const QoderAccessToken&) const = default;

    Json toJson() const;
    /// Requires "value"; throws JsonDecodeError.
    static QoderAccessToken fromJson(const JsonReader& reader);
};

}  // namespace tallimo
