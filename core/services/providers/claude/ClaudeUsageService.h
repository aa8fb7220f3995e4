#pragma once
// Fetches the usage answer of one Claude account: one authenticated GET of the usage endpoint,
// guarded by the shared rate-limit cooldown. A blocking call for a worker thread; holds no state
// between calls.
#include <memory>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/claude/ClaudeUsageResponse.h"

namespace tallimo {

class ClaudeUsageService {
public:
    /// "https://" + the Claude API host + "/api/oauth/usage".
    static std::string defaultEndpoint();

    explicit ClaudeUsageService(std::shared_ptr<UrlLoader> session, double timeout = 10,
                                std::string endpoint = defaultEndpoint(), const Clock& clock = SystemClock::shared());

    /// Throws UsageRequestCooldownError (cooling down, or answered 429 / 503 with Retry-After),
    /// UsageServiceError (not HTTP, 401/403, another refused status, an undecodable body),
    /// CooldownStoreError, or the loader's UrlError / CancelledError unchanged.
    ClaudeUsageResponse fetchUsage(const std::string& accessToken, std::stop_token stop = {}) const;

    /// The request fetchUsage sends.
    HttpRequest makeRequest(const std::string& accessToken) const;

    const std::string& endpoint() const { return endpoint_; }
    double timeout() const { return timeout_; }

private:
    std::shared_ptr<UrlLoader> session_;
    double timeout_;
    std::string endpoint_;
    const Clock* clock_;
};

}  // namespace tallimo
