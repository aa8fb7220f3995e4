#pragma once
// Fetches the Token Plan quota of one MiniMax key: one authenticated GET of the region's quota
// endpoint, guarded by the shared rate-limit cooldown, decoded into a MiniMaxUsage. A blocking call
// for a worker thread; the service keeps nothing between calls. The app makes one with a 20-second
// time-out, the widget host one per fetch with 8 seconds.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/minimax/MiniMaxCredentials.h"
#include "core/services/providers/minimax/MiniMaxUsage.h"
#include "core/services/providers/minimax/MiniMaxUsageError.h"

namespace tallimo {

class MiniMaxUsageService {
public:
    /// The weekly and the 5-hour window's lengths in seconds.
    static constexpr double kWeeklyWindowSeconds = 604800;
    static constexpr double kSessionWindowSeconds = 18000;

    /// `cooldownDirectory`: a cooldown store folder of its own; none means the shared store.
    explicit MiniMaxUsageService(double timeout = 20,
                                 std::optional<std::filesystem::path> cooldownDirectory = std::nullopt,
                                 const Clock& clock = SystemClock::shared());

    /// Throws MiniMaxUsageError (the key is refused before anything is sent when it is empty, carries
    /// the pay-as-you-go key prefix, or holds white space or control characters),
    /// UsageRequestCooldownError, CooldownStoreError, or the loader's UrlError / CancelledError
    /// unchanged.
    MiniMaxUsage fetchUsage(const MiniMaxCredentials& credentials, UrlLoader& session, std::stop_token stop = {}) const;

    /// The request fetchUsage sends.
    HttpRequest makeRequest(const MiniMaxCredentials& credentials) const;

    /// Decodes a status-200 answer received at `now`; throws MiniMaxUsageError (invalidResponse,
    /// unauthorized, unavailable or api) when it holds no usable quota.
    static MiniMaxUsage usage(std::string_view body, Date now);

    double timeout() const { return timeout_; }
    const std::optional<std::filesystem::path>& cooldownDirectory() const { return cooldownDirectory_; }

private:
    double timeout_;
    std::optional<std::filesystem::path> cooldownDirectory_;
    const Clock* clock_;
};

}  // namespace tallimo
