#pragma once
// The result of one Command Code usage fetch: its windows, plan name and credits. The catalog keeps
// it in the connection's snapshot and exports it as JSON under the connection's prefix and
// "commandCodeUsage", where the widget host reads it back; that JSON is the contract between them:
//   {"windows":[{"kind":"session","usedPercent":12.5,"resetsAt":767000000}],"planName":"Pro",
//    "monthlyCreditsRemaining":12,"monthlyCreditsTotal":30,"purchasedCredits":0}
// "planName", "monthlyCreditsTotal" and "resetsAt" are left out when absent (a null reads as
// absent); dates are seconds since 1 January 2001.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/services/providers/commandcode/CommandCodeWindowKind.h"

namespace tallimo {

struct CommandCodeUsage {
    struct Window {
        CommandCodeWindowKind kind = CommandCodeWindowKind::session;
        double usedPercent = 0;  // 0 … 100 as the service computes it
        std::optional<Date> resetsAt;

        /// A usage holds at most one window of each kind.
        CommandCodeWindowKind id() const { return kind; }
        bool operator==(const Window&) const = default;

        Json toJson() const;
        /// Throws JsonDecodeError for a missing or mistyped member or a kind that is not a raw value.
        static Window fromJson(const JsonReader& reader);
    };

    std::vector<Window> windows;  // in the order session, weekly, monthly; any may be missing
    std::optional<std::string> planName;
    double monthlyCreditsRemaining = 0;         // as reported, not clamped
    std::optional<double> monthlyCreditsTotal;  // present only when greater than 0
    double purchasedCredits = 0;

    bool operator==(const CommandCodeUsage&) const = default;

    /// The first window of `kind`, or nothing.
    std::optional<Window> window(CommandCodeWindowKind kind) const;
    /// The second window by position (weekly beside a session window, monthly without one), or
    /// nothing when there are fewer than two.
    std::optional<Window> secondaryWindow() const;

    Json toJson() const;
    /// Throws JsonDecodeError when a required member is missing or mistyped or a window does not read.
    static CommandCodeUsage fromJson(const JsonReader& reader);
    /// Compact UTF-8 JSON (the exported value).
    std::string encoded() const;
    /// The record in `bytes`; nothing when they are not a readable record.
    static std::optional<CommandCodeUsage> decoded(std::string_view bytes);
};

}  // namespace tallimo
