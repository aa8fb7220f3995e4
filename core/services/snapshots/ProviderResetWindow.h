#pragma once
// One quota window watched for reset notifications. The notifier remembers each window's reset time
// under its id, so an id stays the same from one refresh to the next for the same window.
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"

namespace tallimo {

struct UsageResponse;
struct ClaudeUsageResponse;
struct KimiUsageResponse;

struct ProviderResetWindow {
    std::string id;
    std::string name;          // localised, for the notification text
    std::optional<Date> date;  // the reported reset time; absent when the answer gives none

    bool operator==(const ProviderResetWindow&) const = default;

    /// "session" and "weekly", then a primary and a secondary entry for every additional limit.
    static std::vector<ProviderResetWindow> codexWindows(const UsageResponse& response);
    /// Always seven entries: session, weekly, oauth, opus, sonnet, fable, cowork.
    static std::vector<ProviderResetWindow> claudeWindows(const ClaudeUsageResponse& response);
    /// "weekly", "monthly", then the short windows numbered "session-0", "session-1" …
    static std::vector<ProviderResetWindow> kimiWindows(const KimiUsageResponse& response);
};

}  // namespace tallimo
