#pragma once
// Everything done at the Claude authorization service: the browser sign-in address of a PKCE
// attempt, the code exchange of its redirect, and the renewal of a record with its refresh token.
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
#include "core/services/providers/claude/ClaudeCredentials.h"

namespace tallimo {

/// The decoded success answer of the Claude token endpoint.
struct ClaudeTokenResponse {
    struct Account {
        std::optional<std::string> uuid;
        std::optional<std::string> emailAddress;
    };
    struct Organization {
        std::optional<std::string> uuid;
        std::optional<std::string> name;
    };
    std::string accessToken;
    std::optional<std::string> refreshToken;
    double expiresIn = 0;
    std::optional<Account> account;
    std::optional<Organization> organization;

    /// Throws JsonDecodeError when "access_token" or "expires_in" is missing or a member is mistyped.
    static ClaudeTokenResponse fromJson(const JsonReader& reader);
};

class ClaudeOAuthClient {
public:
    /// Where the service sends the browser back: the loopback listener on port 54545.
    static constexpr const char* kRedirectURI = "http://localhost:54545/callback";
    static constexpr double kRequestTimeoutSeconds = 60;

    /// `requestTimeout`: seconds each token request may take (the widget host waits less).
    ClaudeOAuthClient(std::shared_ptr<UrlLoader> session, std::function<Date()> now,
                      double requestTimeout = kRequestTimeoutSeconds);
    double requestTimeout() const { return requestTimeout_; }

    /// The sign-in address with its eight query items in their fixed order.
    std::string authorizationURL(const OAuthAttempt& attempt) const;
    /// Checks the redirect, exchanges its code and returns the new record. Throws OAuthError, or the
    /// loader's UrlError / CancelledError unchanged.
    ClaudeCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                   std::stop_token stop = {}) const;
    /// Renews `stored`; values the answer leaves out or empty keep the stored ones.
    ClaudeCredentials refresh(const ClaudeCredentials& stored, std::stop_token stop = {}) const;

    /// POSTs `members` as one JSON object of strings to the token endpoint and decodes the answer.
    ClaudeTokenResponse postJSON(const std::map<std::string, std::string>& members, std::stop_token stop = {}) const;
    /// The text of a failed answer: "message", else "error"."message", else "error" as a string.
    static std::string errorMessage(std::string_view body);

private:
    std::shared_ptr<UrlLoader> session_;
    std::function<Date()> now_;
    double requestTimeout_;
};

}  // namespace tallimo
