#pragma once
// The JSON body of a refused Kimi request. Every member is optional (absent and null are the same);
// a member of another type makes the whole body unreadable.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Json.h"

namespace tallimo {

struct KimiAPIErrorResponse {
    struct DebugDetail {
        std::optional<std::string> reason;
    };
    struct Detail {
        std::optional<DebugDetail> debug;
    };

    std::optional<std::string> code;
    std::optional<std::vector<Detail>> details;

    /// True when some detail's debug reason is exactly "REASON_FEATURE_NO_PERMISSION": the account
    /// has no Kimi Code subscription.
    bool hasFeatureNoPermission() const;

    /// Throws JsonDecodeError.
    static KimiAPIErrorResponse fromJson(const JsonReader& reader);
    static KimiAPIErrorResponse decode(std::string_view bytes);
};

}  // namespace tallimo
