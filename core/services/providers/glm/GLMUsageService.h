#pragma once
// Fetches the GLM Coding Plan quota of one key: one GET of its region's quota endpoint with the key
// as bearer token, under the shared rate-limit cooldown, and the reading of the answer's limits into
// weekly, 5-hour and time-based windows. A blocking call for a worker thread; the service holds only
// its settings.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/glm/GLMCredentials.h"
#include "core/services/providers/glm/GLMUsage.h"

namespace tallimo {

class GLMUsageService {
public:
    /// The longest a 5-hour credit or token window may be from its reset: 5 hours and 60 seconds.
    /// A reset further away belongs to some other period and is dropped.
    static constexpr double kSessionResetHorizonSeconds = 18060;

    /// `timeout`: 20 s in the app, 8 s in the widget host. `cooldownDirectory`: a store folder of
    /// its own (tests); none means the shared store.
    explicit GLMUsageService(double timeout, const Clock& clock = SystemClock::shared(),
                             std::optional<std::filesystem::path> cooldownDirectory = std::nullopt);

    /// Throws GLMUsageError (invalidKey before anything is sent; unauthorized for 401/403; server for
    /// any status but 200; invalidResponse, unauthorized or unavailable for the body),
    /// UsageRequestCooldownError, CooldownStoreError, or the loader's UrlError / CancelledError unchanged.
    GLMUsage fetchUsage(const GLMCredentials& credentials, UrlLoader& session, std::stop_token stop = {}) const;

    /// The request fetchUsage sends for `credentials`.
    HttpRequest makeRequest(const GLMCredentials& credentials) const;

    /// The usage in a 200 body, with `now` bounding the 5-hour reset. Throws GLMUsageError:
    /// invalidResponse when the body does not decode or does not report success with code 200
    /// (unauthorized when its code is 401 or 403); unavailable when it has no limits or neither a
    /// weekly nor a 5-hour window.
    static GLMUsage decodeUsage(std::string_view body, Date now);

    double timeout() const { return timeout_; }

private:
    double timeout_;
    const Clock* clock_;
    std::optional<std::filesystem::path> cooldownDirectory_;
};

}  // namespace tallimo
