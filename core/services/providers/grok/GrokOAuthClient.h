#pragma once
// Everything done at the Grok (xAI) authorization service: the browser sign-in address of a PKCE
// attempt, the code exchange, the renewal, and the userinfo request that names the account.
// A value without state of its own; the caller stores what it returns.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/OAuthAttempt.h"
#include "core/services/providers/OAuthCallback.h"
#include "core/services/providers/grok/GrokCredentials.h"

namespace tallimo {

/// The decoded success answer of the Grok token endpoint.
struct GrokTokenResponse {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    double expiresIn = 0;
    std::optional<std::string> scope;      // decoded, not used
    std::optional<std::string> tokenType;  // decoded, not used

    static GrokTokenResponse fromJson(const JsonReader& reader);
};

/// The decoded answer of the userinfo endpoint; every member optional.
struct GrokUserInfo {
    std::optional<std::string> sub;
    std::optional<std::string> name;
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
    std::optional<std::string> email;
    std::optional<bool> emailVerified;
    std::optional<std::string> picture;

    static GrokUserInfo fromJson(const JsonReader& reader);
};

class GrokOAuthClient {
public:
    /// Where the service sends the browser back: the loopback listener on port 54546, named by its
    /// numeric address.
    static constexpr const char* kRedirectURI = "http://127.0.0.1:54546/callback";
    static constexpr double kRequestTimeoutSeconds = 60;

    /// `requestTimeout`: seconds each token request may take (the widget host waits less).
    GrokOAuthClient(std::shared_ptr<UrlLoader> session, std::function<Date()> now,
                    double requestTimeout = kRequestTimeoutSeconds);
    double requestTimeout() const { return requestTimeout_; }

    /// The sign-in address with its seven query items in their fixed order.
    std::string authorizationURL(const OAuthAttempt& attempt) const;
    /// Checks the redirect, exchanges its code, asks who the account is and returns the new record.
    /// Throws OAuthError, or the loader's UrlError / CancelledError unchanged.
    GrokCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                 std::stop_token stop = {}) const;
    /// Renews `stored`; asks the userinfo endpoint only while the e-mail or user id is unknown, and
    /// goes on without it when that request fails.
    GrokCredentials refresh(const GrokCredentials& stored, std::stop_token stop = {}) const;

    /// POSTs `fields` form-encoded to the token endpoint and decodes the answer.
    GrokTokenResponse postForm(const std::map<std::string, std::string>& fields, std::stop_token stop = {}) const;
    /// GETs the userinfo endpoint with `accessToken` as bearer.
    GrokUserInfo fetchUserInfo(const std::string& accessToken, std::stop_token stop = {}) const;
    /// The record of a token answer; identity from `userInfo`, else `previous`, else empty. Reads the clock.
    GrokCredentials makeCredentials(const GrokTokenResponse& answer, const std::string& refreshToken,
                                    const std::optional<GrokUserInfo>& userInfo,
                                    const std::optional<GrokCredentials>& previous) const;
    /// The text of a failed answer: "error_description", else "message", else "error" (strings only).
    static std::string errorMessage(std::string_view body);

private:
    std::shared_ptr<UrlLoader> session_;
    std::function<Date()> now_;
    double requestTimeout_;
};

}  // namespace tallimo
