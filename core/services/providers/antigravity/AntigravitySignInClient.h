#pragma once
// The part of the Antigravity token client that the browser sign-in (credentials/OAuthLoginResult.h)
// plugs in.
#include <stop_token>
#include <string>

#include "core/services/providers/OAuthAttempt.h"
#include "core/services/providers/OAuthCallback.h"
#include "core/services/providers/antigravity/AntigravityCredentials.h"

namespace tallimo {

/// What the browser sign-in needs of the Antigravity token client (Google sign-in), which lives
/// with the Antigravity service and is plugged in through OAuthLoginEnvironment.
class AntigravitySignInClient {
public:
    virtual ~AntigravitySignInClient() = default;
    /// The Google sign-in address of `attempt`; throws OAuthError(invalidAuthorizationURL).
    virtual std::string authorizationURL(const OAuthAttempt& attempt) const = 0;
    /// Checks the redirect ("access_denied" is a cancel) and exchanges its code.
    virtual AntigravityCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                                std::stop_token stop) const = 0;
};

}  // namespace tallimo
