#pragma once
// Where the widget host's own fetches differ from the application's refreshes. Both run the same
// services, token clients, guard, cooldown store and refresh lock; only these values differ.
#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/platform/Logger.h"

namespace tallimo {

struct WidgetFetchParameters {
    /// The widget renews an OAuth token this long before it expires (Codex, Claude, Grok, Kimi,
    /// Cursor alike); Antigravity keeps the rule it shares with the application.
    static constexpr double kRefreshLeeway = 600;
    /// A widget fetch must finish while the host waits for its timeline: short time-outs.
    static constexpr double kCodexClaudeTimeout = 4;
    static constexpr double kServiceTimeout = 8;

    /// The widget's usage log (category "WidgetUsage").
    static const Logger& usageLog() {
        static const Logger instance("WidgetUsage");
        return instance;
    }

    /// The fetcher's parameters: the widget's time-outs, no Cursor credit grants, no retry of its
    /// own inside Kimi and Cursor (the widget's entry retries every service once), tokens trimmed
    /// before they are sent, and a failed Codex reset-credit request handed back so the widget
    /// keeps its cached credits and records a warning, and the widget's reading of the answers
    /// (SnapshotFieldRules::widget); a failed Grok resets call is logged in the widget's own words.
    static ConnectionSnapshotFetcher::Parameters fetcher() {
        ConnectionSnapshotFetcher::Parameters parameters;
        parameters.codexTimeout = kCodexClaudeTimeout;
        parameters.claudeTimeout = kCodexClaudeTimeout;
        parameters.grokTimeout = kServiceTimeout;
        parameters.kimiTimeout = kServiceTimeout;
        parameters.cursorTimeout = kServiceTimeout;
        parameters.keyServiceTimeout = kServiceTimeout;
        parameters.museCodeTimeout = kServiceTimeout;
        parameters.retryRefusedToken = false;
        parameters.cursorCreditGrants = false;
        parameters.trimToken = true;
        parameters.reportResetCreditFailure = true;
        parameters.snapshotRules = SnapshotFieldRules::widget();
        parameters.grokResetsUnavailable = [] { usageLog().error("Grok remaining resets unavailable"); };
        return parameters;
    }
};

}  // namespace tallimo
