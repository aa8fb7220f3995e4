#pragma once
// Everything done at the Codex (ChatGPT) authorization service: the browser sign-in address of a
// PKCE attempt, the code exchange, the renewal, and reading the account out of the identity token.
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
#include "core/services/providers/codex/CodexCredentials.h"

namespace tallimo {

/// The decoded success answer of the Codex token endpoint.
struct CodexTokenResponse {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    std::optional<std::string> idToken;
    double expiresIn = 0;

    static CodexTokenResponse fromJson(const JsonReader& reader);
};

/// The claims read from an identity token's payload (its signature is not verified).
struct CodexIDTokenClaims {
    struct AuthenticationInfo {
        std::optional<std::string> chatgptAccountID;  // "chatgpt_account_id"
    };
    std::optional<std::string> email;
    std::optional<AuthenticationInfo> authenticationInfo;  // the service's namespaced "/auth" claim

    static CodexIDTokenClaims fromJson(const JsonReader& reader);
};

class CodexOAuthClient {
public:
    /// Where the service sends the browser back: the loopback listener on port 1455.
    static constexpr const char* kRedirectURI = "http://localhost:1455/auth/callback";
    static constexpr double kRequestTimeoutSeconds = 60;

    /// `requestTimeout`: seconds each token request may take (the widget host waits less).
    CodexOAuthClient(std::shared_ptr<UrlLoader> session, std::function<Date()> now,
                     double requestTimeout = kRequestTimeoutSeconds);
    double requestTimeout() const { return requestTimeout_; }

    /// The sign-in address with its ten query items in their fixed order.
    std::string authorizationURL(const OAuthAttempt& attempt) const;
    /// Checks the redirect, exchanges its code and returns the new record. Throws OAuthError, or the
    /// loader's UrlError / CancelledError unchanged.
    CodexCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                  std::stop_token stop = {}) const;
    /// Renews `stored`; tokens the answer leaves out keep the stored ones.
    CodexCredentials refresh(const CodexCredentials& stored, std::stop_token stop = {}) const;

    /// POSTs `fields` form-encoded to the token endpoint and decodes the answer.
    CodexTokenResponse postForm(const std::map<std::string, std::string>& fields, std::stop_token stop = {}) const;
    /// The claims of an identity token; nothing when it cannot be read.
    static std::optional<CodexIDTokenClaims> idTokenClaims(std::string_view idToken);
    /// The text of a failed answer: "error_description", else "error" as a string, else "error"."message".
    static std::string errorMessage(std::string_view body);

private:
    std::shared_ptr<UrlLoader> session_;
    std::function<Date()> now_;
    double requestTimeout_;
};

}  // namespace tallimo
