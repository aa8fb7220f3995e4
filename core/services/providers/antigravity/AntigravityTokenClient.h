#pragma once
// The Google OAuth client of the Antigravity connections: the browser sign-in address of a PKCE
// authorization-code flow that returns to the loopback listener, the code exchange (tokens, the
// account's e-mail address, and one quota request that proves the new token), and the renewal with
// the refresh-token grant. Every token request is a form POST carrying the client identifier and
// the installed-app client secret, which comes from a setting and is never logged.
//
// A value without state of its own; blocking calls for a worker thread. It saves nothing: the
// caller stores what it returns, and the caller holds the cross-process refresh lock around a
// renewal.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/OAuthAttempt.h"
#include "core/services/providers/OAuthCallback.h"
#include "core/services/providers/antigravity/AntigravityCredentials.h"
#include "core/services/providers/antigravity/AntigravitySignInClient.h"

namespace tallimo {

class AntigravityTokenClient final : public AntigravitySignInClient {
public:
    /// The token lifetime assumed when a token reply gives none.
    static constexpr double kDefaultLifetimeSeconds = 3600;
    /// The standard-preferences key that may override the built-in client secret.
    static constexpr const char* kClientSecretPreferenceKey = "antigravity.oauthClientSecret";

    /// The reply of the token endpoint.
    struct TokenResponse {
        std::string accessToken;  // never empty
        std::optional<std::string> refreshToken;
        std::optional<double> expiresIn;  // when present: finite and above 0
        bool operator==(const TokenResponse&) const = default;
    };

    static const std::string& authorizationEndpoint();
    static const std::string& tokenEndpoint();
    static const std::string& userInfoEndpoint();
    /// "http://127.0.0.1:51121/oauth-callback".
    static const std::string& redirectURL();
    static const std::string& clientID();
    /// The cloud-platform and userinfo.email scopes, space-separated.
    static const std::string& scope();
    /// The client secret: the non-empty string stored under kClientSecretPreferenceKey in the
    /// standard preferences, else the built-in default.
    static std::string configuredClientSecret();

    /// `now` dates the new tokens; `quotaClock` serves the cooldown of the proving quota request.
    AntigravityTokenClient(std::shared_ptr<UrlLoader> session, double timeout, std::function<Date()> now,
                           std::string clientSecret = configuredClientSecret(),
                           const Clock& quotaClock = SystemClock::shared());

    /// The sign-in address: the authorization endpoint with exactly nine query items (client_id,
    /// response_type, redirect_uri, scope, access_type, prompt, state, code_challenge,
    /// code_challenge_method), spaces as "%20".
    std::string authorizationURL(const OAuthAttempt& attempt) const override;
    /// Checks the redirect ("access_denied" is a cancel), exchanges the code, reads the e-mail
    /// address (any failure there gives ""), and proves the token with one quota request whose
    /// failure fails the sign-in. Throws OAuthError, AntigravityError, UsageRequestCooldownError,
    /// the loader's errors.
    AntigravityCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                        std::stop_token stop) const override;
    /// Renews `stored` with its refresh token; a reply without a refresh token keeps the stored one,
    /// the e-mail address always stays. An empty stored refresh token fails with notSignedIn before
    /// anything is sent.
    AntigravityCredentials refresh(const AntigravityCredentials& stored, std::stop_token stop = {}) const;

    /// One token request: 2xx decodes (invalidResponse when unreadable), 408/429 server, other 4xx
    /// unauthorized, anything else server. Transport errors pass unchanged.
    TokenResponse postForm(const std::map<std::string, std::string>& fields, std::stop_token stop = {}) const;
    /// The e-mail address of the token's account, trimmed ("" when the reply has none). A status
    /// other than 200 is invalidResponse; an undecodable reply throws JsonDecodeError.
    std::string fetchEmail(const std::string& accessToken, std::stop_token stop = {}) const;

    /// The form body: pairs sorted by name, only "A-Za-z0-9-._~" left unencoded (a space is "%20",
    /// never "+"), joined with "&".
    static std::string formBody(const std::map<std::string, std::string>& fields);
    /// Reads a 2xx token reply; throws AntigravityError(invalidResponse).
    static TokenResponse decodeTokenResponse(std::string_view body);

    double timeout() const { return timeout_; }

private:
    Date expiry(const TokenResponse& reply) const;

    std::shared_ptr<UrlLoader> session_;
    double timeout_;
    std::function<Date()> now_;
    std::string clientSecret_;
    const Clock* quotaClock_;
};

}  // namespace tallimo
