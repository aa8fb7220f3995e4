#pragma once
// The credential record of one Qoder connection: the personal access token exactly as the user
// entered it, its region, and the last job token obtained with it. Its JSON is the keyring item
// that the application and the widget host both read and rewrite; "personalAccessToken" and a valid
// "region" are required, "accessToken" is left out when absent.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/services/providers/qoder/QoderAccessToken.h"
#include "core/services/providers/qoder/QoderRegion.h"

namespace tallimo {

struct QoderCredentials {
    std::string personalAccessToken;
    QoderRegion region = QoderRegion::global;
    std::optional<QoderAccessToken> accessToken;

    bool operator==(const QoderCredentials&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when a required member is missing or malformed.
    static QoderCredentials fromJson(const JsonReader& reader);
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<QoderCredentials> decoded(std::string_view bytes);
};

}  // namespace tallimo
