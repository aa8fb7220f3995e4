#pragma once
// Turns one connection record into one fresh usage snapshot: where its credentials come from, which
// usage service to ask and how, which quota windows go to the weekly-reset notifier, and which
// snapshot builder makes the result. The catalog hands it to every refresh worker, so several
// fetches run at once on different threads: the object is immutable after construction, every
// service it holds is a value without state between calls, and the credential providers, the
// cooldown store and the notifier guard what they share themselves.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/AppServices.h"
#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/UrlLoader.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/CursorCredentialProvider.h"
#include "core/services/credentials/GrokCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "core/services/providers/antigravity/AntigravityUsageService.h"
#include "core/services/providers/claude/ClaudeUsageService.h"
#include "core/services/providers/codex/UsageService.h"
#include "core/services/providers/commandcode/CommandCodeUsageService.h"
#include "core/services/providers/cursor/CursorUsageClient.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "core/services/providers/glm/GLMUsageService.h"
#include "core/services/providers/grok/GrokUsageService.h"
#include "core/services/providers/kimi/KimiUsageService.h"
#include "core/services/providers/minimax/MiniMaxUsageService.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"
#include "core/services/providers/qoder/QoderUsageService.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/SnapshotFieldRules.h"
#include "core/services/snapshots/WidgetResetCreditsResponse.h"

namespace tallimo {

class ConnectionSnapshotFetcher {
public:
    /// Request time-outs of the services, in seconds.
    static constexpr double kCodexTimeout = 60;
    static constexpr double kClaudeTimeout = 10;
    static constexpr double kGrokTimeout = 15;
    static constexpr double kKimiTimeout = 15;
    static constexpr double kCursorTimeout = 12;
    static constexpr double kKeyServiceTimeout =
        20;  // GLM, MiniMax, Qoder, DeepSeek, OpenCode Go, Command Code, Antigravity
    static constexpr double kMuseCodeTimeout = 15;
    /// How long Command Code's plan answer is awaited after its credits answer.
    static constexpr double kCommandCodeSubscriptionGrace = 2;

    /// What differs between the application's refreshes and the widget host's own fetches. The
    /// defaults are the application's.
    struct Parameters {
        double codexTimeout = kCodexTimeout;
        double claudeTimeout = kClaudeTimeout;
        double grokTimeout = kGrokTimeout;
        double kimiTimeout = kKimiTimeout;
        double cursorTimeout = kCursorTimeout;
        double keyServiceTimeout = kKeyServiceTimeout;
        double museCodeTimeout = kMuseCodeTimeout;
        double commandCodeSubscriptionGrace = kCommandCodeSubscriptionGrace;
        /// Whether Kimi and Cursor ask once more with a renewed token after an unauthorized answer
        /// (the widget retries every service once at its own entry instead).
        bool retryRefusedToken = true;
        /// Whether white space and line breaks around a stored token are dropped before it is sent.
        bool trimToken = false;
        /// Whether Cursor also asks for its credit-grants balance.
        bool cursorCreditGrants = true;
        /// Whether a failed Codex reset-credit request is handed back with the snapshot (Fetched)
        /// instead of only leaving the credits out; the widget keeps its cached credits and records
        /// a warning.
        bool reportResetCreditFailure = false;
        /// Where the snapshot's fields are read from an answer differently (the widget host's rules).
        SnapshotFieldRules snapshotRules;
        /// Told instead of the Grok service's own log line when its resets call fails (nothing:
        /// the service logs it).
        std::function<void()> grokResetsUnavailable;
    };

    /// One fetch's outcome: the snapshot and, when the parameters ask for it, the failure of the
    /// secondary request the snapshot was built without.
    struct Fetched {
        ConnectionUsageSnapshot snapshot;
        std::exception_ptr resetCreditsFailure = nullptr;
        /// Codex's reset-credit reply as a count (SnapshotFieldRules::codexCountedResetCredits).
        std::optional<WidgetResetCreditsResponse> countedResetCredits;
    };

    /// The OAuth credential providers to ask for access tokens. A provider left null is the
    /// process-wide one (its shared()); tests pass providers whose token clients use their loader.
    struct CredentialProviders {
        const CodexCredentialProvider* codex = nullptr;
        const ClaudeCredentialProvider* claude = nullptr;
        const GrokCredentialProvider* grok = nullptr;
        const KimiCredentialProvider* kimi = nullptr;
        const CursorCredentialProvider* cursor = nullptr;
    };

    /// `session` is the process-wide URL session every service sends through; `notifier` receives
    /// the quota windows after each successful fetch; `clock` dates each refresh and drives the
    /// services' cooldowns. All three must outlive the fetcher.
    /// The application's fetcher: every service and the five credential providers (its own, not
    /// the shared() ones) send through `services.loader` and read `services.clock`. `services`'
    /// clock and `notifier` must outlive the fetcher.
    ConnectionSnapshotFetcher(const AppServices& services, WeeklyResetNotifier& notifier);
    ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier& notifier, Clock& clock);
    ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier& notifier, Clock& clock,
                              CredentialProviders providers);
    /// `notifier` may be null: nothing is posted (the widget host never notifies).
    ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier* notifier, Clock& clock,
                              CredentialProviders providers, Parameters parameters);
    ~ConnectionSnapshotFetcher();

    const Parameters& parameters() const { return parameters_; }
    ConnectionSnapshotFetcher(const ConnectionSnapshotFetcher&) = delete;
    ConnectionSnapshotFetcher& operator=(const ConnectionSnapshotFetcher&) = delete;

    /// The connection's fresh snapshot, dated (lastUpdated) when the call began. Throws the
    /// credential provider's or the service's error unchanged, the service's own error when no
    /// credential record is stored, UsageServiceError unauthorized for an OAuth service without a
    /// token, and UsageServiceError invalidResponse for a service string this build does not know.
    /// `stop` reaches every request; a stop shows as CancelledError from the service calls and from
    /// the checks after the Qoder and Cursor fetches. A failed fetch posts no notification.
    ConnectionUsageSnapshot fetchSnapshot(const AccountConnectionRecord& connection, std::stop_token stop = {}) const;
    /// The same fetch, with the failure of a secondary request when the parameters report it.
    Fetched fetch(const AccountConnectionRecord& connection, std::stop_token stop = {}) const;

    /// Kimi's usage; after an unauthorized answer, once more with a token the provider renews for the
    /// refused one and the device identifier read again.
    KimiUsageResponse fetchKimiUsage(const std::string& accessToken, const AccountConnectionRecord& connection,
                                     const std::string& deviceID, std::stop_token stop = {}) const;
    /// Cursor's usage with its bot quota (none when that request fails) and the web usage; after an
    /// unauthorized answer, once more with a token the provider renews for the refused one.
    CursorUsageResponse fetchCursorUsage(const std::string& accessToken, const AccountConnectionRecord& connection,
                                         std::stop_token stop = {}) const;

    /// The name Antigravity's refresh lock carries: "antigravity" for a legacy connection, else
    /// "connection-" and the lower-case id.
    static std::string antigravityCredentialKey(const AccountConnectionRecord& connection);

private:
    // The entries of the service table (ServiceTable.cpp) use the services and providers below.
    friend struct ServiceFetchers;

    struct OwnedProviders;
    ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier* notifier, Clock& clock,
                              CredentialProviders providers, std::unique_ptr<OwnedProviders> owned,
                              Parameters parameters);

    // The credential providers a fetcher built from AppServices owns; null otherwise.
    std::unique_ptr<OwnedProviders> owned_;
    std::shared_ptr<UrlLoader> session_;
    WeeklyResetNotifier* notifier_;
    Parameters parameters_;
    Clock& clock_;
    const CodexCredentialProvider& codexProvider_;
    const ClaudeCredentialProvider& claudeProvider_;
    const GrokCredentialProvider& grokProvider_;
    const KimiCredentialProvider& kimiProvider_;
    const CursorCredentialProvider& cursorProvider_;

    const UsageService codexService_;
    const ClaudeUsageService claudeService_;
    GrokUsageService grokService_;
    const KimiUsageService kimiService_;
    const CursorUsageClient cursorService_;
    const GLMUsageService glmService_;
    const MiniMaxUsageService miniMaxService_;
    const QoderUsageService qoderService_;
    const DeepSeekBalanceService deepSeekService_;
    const OpenCodeGoUsageService openCodeGoService_;
    const CommandCodeUsageService commandCodeService_;
    const AntigravityUsageService antigravityService_;
};

}  // namespace tallimo
