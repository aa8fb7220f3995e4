#pragma once
// Fetches the usage of one Grok account, three requests at once on worker threads: the credit usage
// of the current period (required) and the remaining rate-limit resets, both gRPC-web calls to the
// Grok web host's billing interface, and the plan label from the command-line proxy's settings.
// The resets degrade to an empty list and the plan to "SuperGrok"; a failed credits call fails the
// whole fetch and cancels the others. Every request goes through the shared rate-limit cooldown.
// A value without state between calls; blocking, for a worker thread.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Json.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/grok/GrokBillingParser.h"
#include "core/services/providers/grok/GrokUsageResponse.h"

namespace tallimo {

class GrokUsageService {
public:
    /// "https://" + the Grok web host + "/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig".
    static std::string defaultEndpoint();
    /// "https://" + the Grok web host + "/prod_mc_billing.ConsumerUiSvc/GetRemainingResets".
    static std::string defaultRemainingResetsURL();
    /// "https://" + the command-line proxy host + "/v1/settings".
    static std::string defaultSettingsURL();

    static constexpr double kDefaultTimeoutSeconds = 15;
    /// The settings request has its own short time-out: the plan label must not hold up the usage.
    static constexpr double kSettingsTimeoutSeconds = 2;
    /// The plan label whenever the settings give none.
    static constexpr const char* kFallbackPlanName = "SuperGrok";

    explicit GrokUsageService(std::shared_ptr<UrlLoader> session, double timeout = kDefaultTimeoutSeconds,
                              std::string endpoint = defaultEndpoint(),
                              std::string remainingResetsURL = defaultRemainingResetsURL(),
                              std::string settingsURL = defaultSettingsURL(),
                              const Clock& clock = SystemClock::shared());

    /// Replaces the service's own log line of a failed resets call ("Grok remaining resets
    /// unavailable: " and the error) with `report` (the widget host logs in its own category).
    void reportResetsUnavailableWith(std::function<void()> report) { resetsUnavailable_ = std::move(report); }

    /// Runs the credits call, the plan request and (when `includeResetTokens`) the resets call
    /// concurrently; `stop` cancels all of them. Throws only what the credits call throws:
    /// UsageRequestCooldownError, UsageServiceError (not HTTP, 401/403 or an authentication gRPC
    /// status, another refused status, an unreadable reply), CooldownStoreError, or the loader's
    /// UrlError / CancelledError unchanged.
    GrokUsageResponse fetchUsage(const std::string& accessToken, bool includeResetTokens = true,
                                 std::stop_token stop = {}) const;

    /// One gRPC-web call with an empty message: cooldown check, send, status rule. Returns an
    /// accepted (2xx) answer.
    HttpResponse sendBillingRequest(const std::string& url, const std::string& accessToken,
                                    std::stop_token stop = {}) const;
    /// The credits call, reduced by the parser; a parser failure becomes UsageServiceError.
    GrokBillingParser::Snapshot fetchCreditsConfig(const std::string& accessToken, std::stop_token stop = {}) const;
    /// The resets call; any failure gives an empty list. Never throws.
    std::vector<GrokBillingParser::ResetToken> fetchRemainingResets(const std::string& accessToken,
                                                                    std::stop_token stop = {}) const;
    /// The plan label from the settings; any failure gives kFallbackPlanName. Never throws.
    std::string fetchPlanName(const std::string& accessToken, std::stop_token stop = {}) const;

    /// The requests the calls above send.
    HttpRequest makeBillingRequest(const std::string& url, const std::string& accessToken) const;
    HttpRequest makeSettingsRequest(const std::string& accessToken) const;

    /// The first non-blank string under one of `keys` (tried in order) in `value`, then in the
    /// objects below it, down to depth 3; arrays are not entered.
    static std::optional<std::string> findPlanName(const Json& value, const std::vector<std::string>& keys, int depth);
    /// The trimmed label, with the known SuperGrok tiers spelled uniformly; nothing when blank.
    static std::optional<std::string> normalizedPlanName(const std::optional<std::string>& label);

    const std::string& endpoint() const { return endpoint_; }
    const std::string& remainingResetsURL() const { return remainingResetsURL_; }
    const std::string& settingsURL() const { return settingsURL_; }
    double timeout() const { return timeout_; }

private:
    std::shared_ptr<UrlLoader> session_;
    double timeout_;
    std::string endpoint_;
    std::string remainingResetsURL_;
    std::string settingsURL_;
    const Clock* clock_;
    std::function<void()> resetsUnavailable_;
};

}  // namespace tallimo
