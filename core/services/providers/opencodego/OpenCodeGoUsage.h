#pragma once
// The usage windows of one OpenCode Go key. Its JSON is also the "openCodeGoUsage" record that the
// application exports for the widget host and the widget reads back: the field names as keys,
// absent reset times left out, dates as seconds since 1 January 2001.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/services/providers/opencodego/OpenCodeGoWindowKind.h"

namespace tallimo {

struct OpenCodeGoUsage {
    struct Window {
        OpenCodeGoWindowKind kind = OpenCodeGoWindowKind::weekly;
        double usedPercent = 0;        // 0 to 100
        std::optional<Date> resetsAt;  // left out of the JSON when absent

        /// The window's identity in lists: its kind's raw value (a usage holds each kind once).
        std::string_view id() const { return rawValue(kind); }
        bool operator==(const Window&) const = default;

        Json toJson() const;
        /// Requires "kind" (a raw value) and "usedPercent".
        static Window fromJson(const JsonReader& reader);
    };

    /// In the order weekly, 5-hour (`session`), monthly, each only when reported.
    std::vector<Window> windows;

    /// The first window of `kind`, or nothing.
    std::optional<Window> window(OpenCodeGoWindowKind kind) const;
    /// The second window of the list, or nothing when there are fewer than two.
    std::optional<Window> secondaryWindow() const;

    bool operator==(const OpenCodeGoUsage&) const = default;

    Json toJson() const;
    /// Requires "windows"; throws JsonDecodeError.
    static OpenCodeGoUsage fromJson(const JsonReader& reader);
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<OpenCodeGoUsage> decoded(std::string_view bytes);
};

}  // namespace tallimo
