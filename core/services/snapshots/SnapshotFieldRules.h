#pragma once
// The few rules by which the widget host reads a service's answer differently from the application
// when it builds the same snapshot fields. Every builder takes them; the defaults are the
// application's, and the widget host's fetcher passes widget().
#include "core/services/providers/kimi/KimiUsageResponse.h"

namespace tallimo {

struct SnapshotFieldRules {
    /// Codex: the nearest reset is the soonest reset still ahead among every window, the additional
    /// rate limits' included, else the session window's (even when past). The application takes the
    /// session window's reset, else the weekly one's.
    bool codexSoonestResetAhead = false;
    /// Codex: the reset-credit reply is read as a count with an optional list (the service's own
    /// "available_count"; entries need only a status), handed back beside the snapshot. The
    /// application requires the full list and counts the usable credits in it.
    bool codexCountedResetCredits = false;
    /// Claude: the headline is the weekly window alone (0 without its utilization), its reset time
    /// is the weekly window's even without a utilization, and the nearest reset is the five-hour
    /// window's whenever it is given. The application falls back to the five-hour window for the
    /// headline and reads a window only when it reports a utilization.
    bool claudeWeeklyHeadline = false;
    /// GLM: without a session reset time the nearest reset is the weekly window's (the application
    /// leaves it empty, as it does for MiniMax).
    bool glmWeeklyResetFallback = false;
    /// Kimi: how the first rate limit's window length is read.
    KimiUsageResponse::LimitLength kimiLimitLength = KimiUsageResponse::LimitLength::unknownUnitAsMinutes;

    /// The widget host's rules.
    static SnapshotFieldRules widget() {
        return {.codexSoonestResetAhead = true,
                .codexCountedResetCredits = true,
                .claudeWeeklyHeadline = true,
                .glmWeeklyResetFallback = true,
                .kimiLimitLength = KimiUsageResponse::LimitLength::standardUnitsOnly};
    }
};

}  // namespace tallimo
