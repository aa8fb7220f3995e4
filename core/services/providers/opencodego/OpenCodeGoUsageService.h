#pragma once
// Fetches the usage windows of one OpenCode Go API key: one authenticated GET of the usage endpoint,
// guarded by the shared rate-limit cooldown, never following a redirect, with the answer capped at
// 1 MiB. A blocking call for a worker thread; the service keeps nothing between calls. The app makes
// one with a 20-second time-out, the widget host one per fetch with 8 seconds.
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/opencodego/OpenCodeGoCredentials.h"
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"

namespace tallimo {

class OpenCodeGoUsageService {
public:
    /// Larger answers are not decoded (and not received: the request carries this cap).
    static constexpr std::size_t kMaxBodyBytes = 1'048'576;

    /// The usage endpoint: "/zen/go/v1/usage" on the service's host.
    static const std::string& usageURL();
    /// The page where the user gets a key: "/auth" on the same host.
    static const std::string& apiKeysPageURL();

    explicit OpenCodeGoUsageService(double timeout = 20, const Clock& clock = SystemClock::shared());

    /// Throws OpenCodeGoUsageError (an empty key, or one with white space or control characters, is
    /// refused before anything is sent), UsageRequestCooldownError, CooldownStoreError, or the
    /// loader's UrlError / CancelledError unchanged (an answer over the cap is invalidResponse).
    OpenCodeGoUsage fetchUsage(const OpenCodeGoCredentials& credentials, UrlLoader& session,
                               std::stop_token stop = {}) const;

    /// The request fetchUsage sends.
    HttpRequest makeRequest(const OpenCodeGoCredentials& credentials) const;

    /// Decodes a status-200 answer; throws OpenCodeGoUsageError (invalidResponse, unavailable).
    static OpenCodeGoUsage usage(std::string_view body);

    double timeout() const { return timeout_; }

private:
    double timeout_;
    const Clock* clock_;
};

}  // namespace tallimo
