#pragma once
// Connects a Muse Code account by the OAuth device authorization grant: asks the sign-in host for
// a device code and a user code, polls the token endpoint until the user has approved in the
// browser, and proves the new token with one usage fetch. Nothing is stored here; the caller saves
// the credentials. Device requests never follow a redirect and read at most 1 MiB.
//
// A value without state of its own; blocking calls for a worker thread, cancelled by the stop token.
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/musecode/MuseCodeCredentials.h"
#include "core/services/providers/musecode/MuseCodeDeviceAuthorization.h"
#include "core/services/providers/musecode/MuseCodeUsage.h"
#include "core/services/providers/musecode/MuseCodeUsageService.h"

namespace tallimo {

class MuseCodeOAuthClient {
public:
    /// Time-out of each device request, whatever the usage service's.
    static constexpr double kRequestTimeoutSeconds = 20;
    /// Polls never come faster than this, whatever the service asks for.
    static constexpr double kMinimumPollInterval = 5;
    /// Added to the poll interval on each "slow_down".
    static constexpr double kSlowDownIncrement = 5;
    /// The longest a device code is polled, and the longest interval accepted.
    static constexpr double kMaximumPollSeconds = 900;
    static constexpr const char* kDeviceCodeGrantType = "urn:ietf:params:oauth:grant-type:device_code";

    /// The outcome of one token poll.
    struct TokenPollResult {
        enum class Kind { pending, slowDown, token };
        Kind kind = Kind::pending;
        std::string accessToken;  // for `token`, exactly as received
        bool operator==(const TokenPollResult&) const = default;
    };
    /// What a finished sign-in hands to the catalog.
    struct SignIn {
        MuseCodeCredentials credentials;
        MuseCodeUsage usage;
        bool operator==(const SignIn&) const = default;
    };

    /// "https://" + sign-in host + "/oidc/device/" + `path` + "/".
    static std::string deviceEndpoint(std::string_view path);
    static const std::string& clientID();

    /// `usageService` proves the new token; `clock` times the polls and the deadline.
    MuseCodeOAuthClient(std::shared_ptr<UrlLoader> session, MuseCodeUsageService usageService,
                        Clock& clock = SystemClock::shared());

    /// The checked device authorization (its verificationURL() is present). Throws
    /// MuseCodeError(server, invalidResponse) and the loader's errors.
    MuseCodeDeviceAuthorization startDeviceAuthorization(std::stop_token stop = {}) const;
    /// Waits and polls until the user approves, then proves the token with one usage fetch. Throws
    /// MuseCodeError (expired, denied, unauthorized, server, invalidResponse, and every error of
    /// the fetch), UsageRequestCooldownError, the loader's errors, CancelledError.
    SignIn pollForToken(const MuseCodeDeviceAuthorization& authorization, std::stop_token stop = {}) const;

    /// One POST to a device endpoint; returns the body and the status. Throws
    /// MuseCodeError(invalidResponse) for a body over 1 MiB or an answer that is not HTTP.
    std::pair<std::string, int> postForm(std::string_view path, const std::map<std::string, std::string>& parameters,
                                         std::stop_token stop = {}) const;
    /// One token answer as a poll outcome; throws MuseCodeError.
    static TokenPollResult tokenPollResult(std::string_view body, int statusCode);
    /// The form body: pairs sorted by name, only "A-Za-z0-9-._~" left unencoded, joined with "&".
    static std::string formBody(const std::map<std::string, std::string>& parameters);

private:
    std::shared_ptr<UrlLoader> session_;
    MuseCodeUsageService usageService_;
    Clock* clock_;
};

}  // namespace tallimo
