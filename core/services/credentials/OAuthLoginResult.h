#pragma once
// The two entry points of a browser sign-in around the loopback listener: beginOAuthLogin makes a
// new attempt and the service's sign-in address; exchangeOAuthCode hands the redirect and the
// attempt to the service's token client and returns the credential record it made. Opening the
// address in the browser and running the listener are the caller's.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "core/platform/Date.h"
#include "core/platform/UrlLoader.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/OAuthAttempt.h"
#include "core/services/providers/OAuthCallback.h"
#include "core/services/providers/antigravity/AntigravityCredentials.h"
#include "core/services/providers/antigravity/AntigravitySignInClient.h"
#include "core/services/providers/claude/ClaudeCredentials.h"
#include "core/services/providers/codex/CodexCredentials.h"
#include "core/services/providers/grok/GrokCredentials.h"

namespace tallimo {

/// The record a browser sign-in produced, tagged with its service by its type.
struct OAuthLoginResult {
    std::variant<CodexCredentials, ClaudeCredentials, GrokCredentials, AntigravityCredentials> credentials;

    UsageProvider provider() const;
    bool operator==(const OAuthLoginResult&) const = default;
};

/// The loader, clock and Antigravity client the sign-in uses; tests pass their own.
struct OAuthLoginEnvironment {
    using AntigravityClientFactory = std::function<std::unique_ptr<AntigravitySignInClient>(
        std::shared_ptr<UrlLoader> session, std::function<Date()> now, double timeoutSeconds)>;

    /// The request time-out the Antigravity client gets for a sign-in.
    static constexpr double kAntigravityTimeoutSeconds = 20;

    std::shared_ptr<UrlLoader> session;
    std::function<Date()> now;
    /// Empty while no Antigravity client is available: its sign-in then fails with an OAuthError.
    AntigravityClientFactory makeAntigravityClient;

    /// The process-wide loader, the system clock and the Antigravity client of this build.
    static OAuthLoginEnvironment system();
};

/// A new attempt and the sign-in address made for it.
struct OAuthLoginStart {
    OAuthAttempt attempt;
    std::string authorizationURL;
};

/// Makes a new attempt and `provider`'s sign-in address (Codex, Claude, Grok or Antigravity).
/// Throws OAuthError (secureRandomGenerationFailed, invalidAuthorizationURL), and
/// std::invalid_argument for a service without a browser sign-in.
OAuthLoginStart beginOAuthLogin(UsageProvider provider,
                                const OAuthLoginEnvironment& environment = OAuthLoginEnvironment::system());

/// Hands `callback` and `attempt` to `provider`'s token client; its errors propagate unchanged
/// (OAuthError, UrlError, CancelledError). Blocks while the client waits for the network.
OAuthLoginResult exchangeOAuthCode(const OAuthCallback& callback, const OAuthAttempt& attempt, UsageProvider provider,
                                   std::stop_token stop = {},
                                   const OAuthLoginEnvironment& environment = OAuthLoginEnvironment::system());

}  // namespace tallimo
