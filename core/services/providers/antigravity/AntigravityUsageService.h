#pragma once
// The Antigravity usage service: Cloud Code's quota summary (the windows) and, beside it, the plan
// (the tier's name), each asked of the daily host first and the production host second under the
// shared rate-limit cooldown; and the fetch entry of one connection, which reads its stored Google
// record, renews the token under the cross-process refresh lock when it is due, and renews once
// more after Cloud Code refuses the token.
//
// A value without state of its own; blocking calls for a worker thread. The plan request runs on a
// thread of its own that is always joined before a call returns.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/antigravity/AntigravityCredentials.h"
#include "core/services/providers/antigravity/AntigravityUsage.h"

namespace tallimo {

class AntigravityUsageService {
public:
    /// Reads the connection's stored record; nothing when there is none or it does not decode.
    using CredentialLoader = std::function<std::optional<AntigravityCredentials>()>;
    /// Stores a renewed record; throws when it cannot.
    using CredentialSaver = std::function<void(const AntigravityCredentials&)>;

    static constexpr const char* kQuotaMethod = "v1internal:retrieveUserQuotaSummary";
    static constexpr const char* kQuotaUserAgent = "antigravity";
    static constexpr const char* kPlanMethod = "v1internal:loadCodeAssist";
    static constexpr const char* kPlanUserAgent = "agy";
    /// Answer bodies above this size are refused as unreadable.
    static constexpr std::size_t kMaxBodyBytes = 1048576;

    /// The Cloud Code origins in the order they are asked: daily, then production.
    static const std::vector<std::string>& cloudCodeBaseURLs();

    /// `timeout` per request (20 s in the app, 8 s in the widget host). `clock` dates cooldowns and
    /// the token's freshness. `cooldownDirectory`: a store folder of its own (tests); none means the
    /// shared store. `clientSecret`: the Google client secret for renewals; none means the setting.
    explicit AntigravityUsageService(double timeout, const Clock& clock = SystemClock::shared(),
                                     std::optional<std::filesystem::path> cooldownDirectory = std::nullopt,
                                     std::optional<std::string> clientSecret = std::nullopt);

    /// The fetch entry. `credentialKey` names the refresh lock ("connection-<uuid>", or
    /// "antigravity" for a legacy connection). Throws AntigravityError (notSignedIn when nothing
    /// usable is stored), the token client's and the quota requests' errors, the saver's error,
    /// CredentialRefreshLockError, CancelledError.
    AntigravityUsage fetchUsage(const std::string& credentialKey, std::shared_ptr<UrlLoader> session,
                                const CredentialLoader& load, const CredentialSaver& save,
                                std::stop_token stop = {}) const;

    /// Quota windows and plan name for `accessToken`. A failing plan request only leaves the plan
    /// name out. Throws AntigravityError, UsageRequestCooldownError, the loader's errors.
    AntigravityUsage fetchQuotaSummary(const std::string& accessToken, UrlLoader& session,
                                       std::stop_token stop = {}) const;

    /// One Cloud Code call, host by host; returns the body of a 2xx answer. 401 (unauthorized), 403
    /// (forbidden), a cooldown and an oversized body end the call at once; other failures move on to
    /// the next host, and the last one is thrown when no host is left.
    std::string post(const std::string& method, const std::string& accessToken, const std::string& userAgent,
                     UrlLoader& session, std::stop_token stop = {}) const;
    /// The request post() sends to `baseURL`.
    HttpRequest makeRequest(const std::string& baseURL, const std::string& method, const std::string& accessToken,
                            const std::string& userAgent) const;

    /// The windows of a quota summary in kind order (possibly none); nothing when unreadable.
    static std::optional<std::vector<AntigravityUsage::Window>> parseQuotaSummary(std::string_view body);
    /// The tier name of a plan answer without a leading "Google AI "; nothing when there is none.
    static std::optional<std::string> parsePlanName(std::string_view body);

    double timeout() const { return timeout_; }

private:
    AntigravityCredentials renewUnderLock(const std::string& credentialKey, const std::shared_ptr<UrlLoader>& session,
                                          const CredentialLoader& load, const CredentialSaver& save,
                                          const std::optional<std::string>& refusedToken, std::stop_token stop) const;

    double timeout_;
    const Clock* clock_;
    std::optional<std::filesystem::path> cooldownDirectory_;
    std::optional<std::string> clientSecret_;
};

}  // namespace tallimo
