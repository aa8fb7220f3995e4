#pragma once
// The answer of the Claude usage endpoint: used share and reset time of each quota window, plus the
// account's extra (metered) usage. Decoded only. Absent and null keys are absent; a wrongly typed
// field fails the whole answer, except inside "limits", which may only fill missing per-model
// weekly windows and never fails anything.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

struct ClaudeUsageWindow {
    /// Share of the window used, in percent.
    std::optional<double> utilization;
    /// ISO 8601 text; parsed on demand by resetDate().
    std::optional<std::string> resetsAt;

    /// The reset moment, or nothing when absent or unparsable.
    std::optional<Date> resetDate() const;

    bool operator==(const ClaudeUsageWindow&) const = default;
};

/// One entry of the answer's "limits" list (read during decoding only).
struct ClaudeUsageLimit {
    struct Scope {
        struct Model {
            std::optional<std::string> id;
            std::optional<std::string> displayName;
            bool operator==(const Model&) const = default;
        };
        std::optional<Model> model;
        bool operator==(const Scope&) const = default;
    };
    std::optional<std::string> kind;
    std::optional<double> percent;
    std::optional<std::string> resetsAt;
    std::optional<Scope> scope;

    bool operator==(const ClaudeUsageLimit&) const = default;
};

struct ClaudeExtraUsage {
    bool isEnabled = false;
    /// The monthly cap in hundredths of the currency unit.
    std::optional<double> monthlyLimit;
    std::optional<double> usedCredits;
    /// Share of the monthly cap used, in percent.
    std::optional<double> utilization;

    bool operator==(const ClaudeExtraUsage&) const = default;
};

struct ClaudeUsageResponse {
    std::optional<ClaudeUsageWindow> fiveHour;
    std::optional<ClaudeUsageWindow> sevenDay;
    std::optional<ClaudeUsageWindow> sevenDayOAuthApps;
    std::optional<ClaudeUsageWindow> sevenDayOpus;
    std::optional<ClaudeUsageWindow> sevenDaySonnet;
    std::optional<ClaudeUsageWindow> sevenDayCowork;
    std::optional<ClaudeUsageWindow> sevenDayFable;
    std::optional<ClaudeExtraUsage> extraUsage;

    /// The utilization and reset time of the first window, in the order of the fields above, that
    /// is present and carries a utilization.
    struct ReportedWindow {
        double utilization;
        std::optional<Date> resetAt;
        bool operator==(const ReportedWindow&) const = default;
    };
    std::optional<ReportedWindow> firstReportedWindow() const;

    /// The first "weekly_scoped" limit whose model display name equals `model` (letter case aside),
    /// as a window; nothing when none qualifies.
    static std::optional<ClaudeUsageWindow> scopedWeeklyWindow(const std::vector<ClaudeUsageLimit>& limits,
                                                               std::string_view model);

    /// Decodes the endpoint's JSON body. Throws JsonDecodeError.
    static ClaudeUsageResponse decode(std::string_view body);
    static ClaudeUsageResponse fromJson(const JsonReader& reader);

    bool operator==(const ClaudeUsageResponse&) const = default;
};

}  // namespace tallimo
