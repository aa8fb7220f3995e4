#pragma once
// Fetches the two Codex (ChatGPT web) answers about one signed-in account: its usage and its list of
// rate-limit reset credits. Each is one authenticated GET guarded by the shared rate-limit cooldown;
// the two requests have different cooldown keys. Blocking calls for a worker thread; no state is kept
// between calls.
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/codex/ResetCreditsResponse.h"
#include "core/services/providers/codex/UsageResponse.h"

namespace tallimo {

class UsageService {
public:
    /// The reset-credits request waits at most this long, whatever the service's time-out.
    static constexpr double kResetCreditsTimeout = 4;

    /// "https://" + the ChatGPT web host + "/backend-api/wham/usage".
    static std::string defaultUsageURL();
    /// "https://" + the ChatGPT web host + "/backend-api/wham/rate-limit-reset-credits".
    static std::string defaultResetCreditsURL();

    explicit UsageService(std::shared_ptr<UrlLoader> session, double timeout = 60,
                          const Clock& clock = SystemClock::shared(), std::string usageURL = defaultUsageURL(),
                          std::string resetCreditsURL = defaultResetCreditsURL());

    /// `accountID` may be empty; the account header is sent only when it holds more than white space.
    /// Throws UsageRequestCooldownError, UsageServiceError (decoding carries the failing coding path,
    /// "Root" for the top level), CooldownStoreError, or the loader's errors unchanged.
    UsageResponse fetchUsage(const std::string& accessToken, const std::string& accountID,
                             std::stop_token stop = {}) const;
    /// As fetchUsage; a negative "available_count" fails with `invalidResponse`.
    ResetCreditsResponse fetchResetCredits(const std::string& accessToken, const std::string& accountID,
                                           std::stop_token stop = {}) const;
    /// The reset-credits request alone: the answer once the cooldown guard and the status rule have
    /// accepted it, its body not yet decoded (the widget host reads it its own way).
    HttpResponse requestResetCredits(const std::string& accessToken, const std::string& accountID,
                                     std::stop_token stop = {}) const;

    /// The structure of a JSON body for the debug log, never its values: "{a: null, b: string(length=2)}",
    /// "[count=7; number, …]" (first five elements), "<not valid JSON>" for anything but an array or
    /// object. Cut to 4000 characters.
    static std::string jsonShape(std::string_view body);

    double timeout() const { return timeout_; }

private:
    std::shared_ptr<UrlLoader> session_;
    double timeout_;
    const Clock* clock_;
    std::string usageURL_;
    std::string resetCreditsURL_;
};

}  // namespace tallimo
