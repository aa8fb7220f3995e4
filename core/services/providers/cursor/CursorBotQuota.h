#pragma once
// The bot quota of a Cursor account: a second quota, separate from the plan's usage, that the
// dashboard's bot-quota page reports. The catalog fills it into the usage response.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct CursorBotQuota {
    double usedPercent = 0;  // 0 to 100
    std::optional<Date> resetsAt;

    bool operator==(const CursorBotQuota&) const = default;

    /// The page's JSON reply. Every key may be missing or null, but a value of another JSON type
    /// fails the whole decode.
    struct Response {
        std::optional<bool> hasNonZeroIncludedLimit;
        std::optional<double> usagePercent;
        std::optional<std::string> nextResetTimestampUtc;  // ISO 8601 date-time

        bool operator==(const Response&) const = default;
        /// Throws JsonDecodeError for a top level that is not an object or a member of another type.
        static Response fromJson(const JsonReader& reader);
    };

    /// The quota in a reply body: only with a true "hasNonZeroIncludedLimit" and a finite
    /// "usagePercent" of 0 or more (capped at 100); nothing otherwise, and for a body that does not decode.
    static std::optional<CursorBotQuota> decode(std::string_view body);
};

}  // namespace tallimo
