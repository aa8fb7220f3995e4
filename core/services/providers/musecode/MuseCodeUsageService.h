#pragma once
// Fetches the usage of one Muse Code account: one authenticated POST of the key endpoint, guarded
// by the shared rate-limit cooldown, never following a redirect and reading at most 1 MiB. The
// answer says whether the subscription is active and carries a session and a weekly window.
//
// A blocking call for a worker thread; holds no state between calls.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/musecode/MuseCodeCredentials.h"
#include "core/services/providers/musecode/MuseCodeUsage.h"

namespace tallimo {

class MuseCodeUsageService {
public:
    /// One window object of the answer.
    struct Payload {
        double usedPercent = 0;
        std::optional<double> windowDurationMins;
        std::optional<double> resetsAt;  // seconds since 1970
        bool operator==(const Payload&) const = default;
    };

    /// Bodies above this size are refused as unreadable.
    static constexpr std::size_t kMaxBodyBytes = 1048576;
    /// The weekly window is always seven days, whatever the answer says.
    static constexpr double kWeeklyWindowMinutes = 10080;
    /// The longest window accepted: one 365-day year.
    static constexpr double kMaximumWindowMinutes = 525600;
    /// Reset times beyond the start of the year 4001 (seconds since 1970) are ignored.
    static constexpr double kLatestResetUnixSeconds = 64092211200;

    /// "https://" API host + "/muse-code/key".
    static const std::string& keyEndpoint();
    /// The form of a Muse Code token: the service's four-character prefix (exact case), at least
    /// one character after it, and no white space, line break or control character anywhere.
    static bool isValidToken(std::string_view token);

    /// `timeout` of the request (15 s in the app, 8 s in the widget host). `cooldownDirectory`: a
    /// store folder of its own; none means the shared store.
    explicit MuseCodeUsageService(double timeout, std::optional<std::filesystem::path> cooldownDirectory = std::nullopt,
                                  const Clock& clock = SystemClock::shared());

    /// Throws MuseCodeError (unauthorized before anything is sent for a token of the wrong form;
    /// unauthorized for 401/403; server for any status but 200; invalidResponse, paymentRequired or
    /// subscriptionRequired from the answer), UsageRequestCooldownError, CooldownStoreError, or the
    /// loader's UrlError / CancelledError unchanged.
    MuseCodeUsage fetchUsage(const MuseCodeCredentials& credentials, UrlLoader& session,
                             std::stop_token stop = {}) const;
    /// The request fetchUsage sends.
    HttpRequest makeRequest(const std::string& accessToken) const;

    /// The usage in a 200 answer; throws MuseCodeError (invalidResponse, paymentRequired,
    /// subscriptionRequired).
    static MuseCodeUsage decodeUsage(std::string_view body);
    /// One answer window as a usage window; an absent payload gives nothing. Throws
    /// MuseCodeError(invalidResponse) for a percent that is not finite or an unusable length.
    static std::optional<MuseCodeUsage::Window> window(const std::optional<Payload>& payload, bool isWeekly);

    double timeout() const { return timeout_; }
    const std::optional<std::filesystem::path>& cooldownDirectory() const { return cooldownDirectory_; }

private:
    double timeout_;
    std::optional<std::filesystem::path> cooldownDirectory_;
    const Clock* clock_;
};

}  // namespace tallimo
