#pragma once
// Fetches the usage of one Kimi connection: one authenticated GET of the coding-usage endpoint,
// guarded by the shared rate-limit cooldown, with the Kimi status rules (a 403 is split by the
// reason in its body) and a reply that must carry at least one quota window. Never retries and
// never renews tokens: a 401 goes back to the caller as `unauthorized`. Blocking; no state is kept
// between calls.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"

namespace tallimo {

class KimiUsageService {
public:
    /// `deviceModel` is sent as "X-Msh-Device-Model". `cooldownDirectory`: a store folder of its own
    /// (tests); none means the shared store.
    KimiUsageService(std::shared_ptr<UrlLoader> session, double timeout, std::string deviceModel,
                     const Clock& clock = SystemClock::shared(),
                     std::optional<std::filesystem::path> cooldownDirectory = std::nullopt);

    /// Throws UsageRequestCooldownError, KimiUsageServiceError, CooldownStoreError, or the loader's
    /// errors (UrlError, CancelledError) unchanged.
    KimiUsageResponse fetchUsage(const std::string& accessToken, const std::string& deviceID,
                                 std::stop_token stop = {}) const;

    /// The usage request with its headers in order.
    HttpRequest usageRequest(const std::string& accessToken, const std::string& deviceID) const;

    double timeout() const { return timeout_; }
    const std::string& deviceModel() const { return deviceModel_; }

private:
    std::shared_ptr<UrlLoader> session_;
    double timeout_;
    std::string deviceModel_;
    const Clock* clock_;
    std::optional<std::filesystem::path> cooldownDirectory_;
};

}  // namespace tallimo
