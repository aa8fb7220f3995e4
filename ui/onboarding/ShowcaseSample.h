#pragma once
// The fixed sample that the phone page's widgets draw: never the user's own accounts. Made afresh
// for a moment, so its relative texts ("2h 0m", "Just now") always read from that moment.
#include <optional>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Date.h"
#include "core/services/credentials/UsageProvider.h"

namespace tallimo {

/// One quota window of a sample account.
struct ShowcaseMetric {
    std::string id;     // "weekly" or "session"
    std::string title;  // string-table key: "Weekly", "Session", "5 hour"
    std::optional<double> usedPercent;
    std::optional<Date> resetAt;
};

struct ShowcaseAccount {
    UsageProvider provider = UsageProvider::codex;
    std::optional<Date> updatedAt;
    /// Weekly window first, then the short window.
    std::vector<ShowcaseMetric> metrics;
};

struct ShowcaseSample {
    explicit ShowcaseSample(Date now);

    Date now;
    ShowcaseAccount codex;
    ShowcaseAccount claude;
    /// Codex, Claude, GLM, Kimi.
    std::vector<ShowcaseAccount> multiple;
    TokensProfile tokens;
};

/// The compact countdown to `until` ("45m", "2h 0m"); nothing when it lies in the past or a day or
/// more away.
std::optional<std::string> showcaseCountdownText(Date until, const std::string& locale, Date now);
/// A reset line: the countdown within a day, else "Today 09:30" or "3d 09:30"; "Unknown" without a
/// date or for an earlier day.
std::string showcaseResetText(std::optional<Date> resetAt, const std::string& locale, const std::string& timeZone,
                              Date now);
/// The widgets' own age text (shortAgeText): "Just now" within a minute (and a few seconds ahead),
/// else "5 min ago".
std::string showcaseUpdatedText(Date updatedAt, const std::string& locale, Date now);

}  // namespace tallimo
