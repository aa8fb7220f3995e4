#pragma once
// One fetched state of an Antigravity connection: its quota windows in kind order and the plan
// name. The JSON form is what the catalog exports to the widget host ("antigravityUsage") and what
// the widget host reads back, so both sides keep exactly these keys.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/services/providers/antigravity/AntigravityWindowKind.h"

namespace tallimo {

struct AntigravityUsage {
    struct Window {
        AntigravityWindowKind kind = AntigravityWindowKind::geminiSession;
        double usedPercent = 0;  // 0 to 100
        std::optional<Date> resetsAt;

        bool operator==(const Window&) const = default;
        /// Identity within a list.
        AntigravityWindowKind id() const { return kind; }

        /// "kind" (raw value), "usedPercent", and "resetsAt" only when present.
        Json toJson() const;
        /// Throws JsonDecodeError for a missing kind or percent, a value of another type, or a kind
        /// that is none of the four raw values; a null "resetsAt" is absent.
        static Window fromJson(const JsonReader& reader);
    };

    std::vector<Window> windows;
    std::optional<std::string> planName;

    bool operator==(const AntigravityUsage&) const = default;

    /// The second window when there are at least two.
    std::optional<Window> secondaryWindow() const;
    /// The first window of `kind`.
    std::optional<Window> window(AntigravityWindowKind kind) const;

    /// "windows" always (possibly empty), "planName" only when present.
    Json toJson() const;
    /// Throws JsonDecodeError; nothing partial is produced.
    static AntigravityUsage fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON.
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<AntigravityUsage> decoded(std::string_view bytes);
};

}  // namespace tallimo
