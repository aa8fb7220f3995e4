/*
 * Routes a browser sign-in to the token client of the chosen service, in two steps joined by the
 * attempt: beginOAuthLogin creates it along with the address, and exchangeOAuthCode takes it back
 * together with the redirect. The Codex, Claude and Grok clients are temporaries built for each
 * call from the environment's session and clock. The Antigravity client comes from the
 * environment's factory instead and may be null, which both steps turn into an OAuthError.
 */
#include "core/services/credentials/OAuthLoginResult.h"

#include <stdexcept>

#include "core/platform/Clock.h"
#include "core/platform/Localization.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"
#include "core/services/providers/claude/ClaudeOAuthClient.h"
#include "core/services/providers/codex/CodexOAuthClient.h"
#include "core/services/providers/grok/GrokOAuthClient.h"

namespace tallimo {

namespace {

// Null when the factory is empty or itself returns null. The test comes first because calling an
// empty std::function throws std::bad_function_call, which callers would not expect in place of an
// OAuthError.
std::unique_ptr<AntigravitySignInClient> antigravityClient(const OAuthLoginEnvironment& environment) {
    if (!environment.makeAntigravityClient) return nullptr;
    return environment.makeAntigravityClient(environment.session, environment.now,
                                             OAuthLoginEnvironment::kAntigravityTimeoutSeconds);
}

// Being noreturn, this lets the default case of exchangeOAuthCode end without a return value.
[[noreturn]] void unsupported(UsageProvider provider) {
    throw std::invalid_argument("No browser sign-in for " + std::string(rawValue(provider)));
}

}  // namespace

UsageProvider OAuthLoginResult::provider() const {
    // The numbers follow the order of the alternatives in the credentials variant. Reordering or
    // inserting a type there shifts them without a compile error, so change both together.
    switch (credentials.index()) {
        case 0:
            return UsageProvider::codex;
        case 1:
            return UsageProvider::claude;
        case 2:
            return UsageProvider::grok;
        default:
            return UsageProvider::antigravity;
    }
}

OAuthLoginEnvironment OAuthLoginEnvironment::system() {
    // Initialized once, on the first call, which C++ makes thread-safe; each environment made here
    // then shares the one loader.
    static const std::shared_ptr<UrlLoader> sharedSession = makeCurlUrlLoader();
    OAuthLoginEnvironment environment;
    environment.session = sharedSession;
    environment.now = [] { return SystemClock::shared().now(); };
    environment.makeAntigravityClient = [](std::shared_ptr<UrlLoader> session, std::function<Date()> now,
                                           double timeout) -> std::unique_ptr<AntigravitySignInClient> {
        // The argument order changes here: the factory receives the clock before the time-out, the
        // client's constructor takes the time-out first.
        return std::make_unique<AntigravityTokenClient>(std::move(session), timeout, std::move(now));
    };
    return environment;
}

OAuthLoginStart beginOAuthLogin(UsageProvider provider, const OAuthLoginEnvironment& environment) {
    OAuthLoginStart start;
    switch (provider) {
        case UsageProvider::codex:
            start.attempt = OAuthAttempt::make();
            start.authorizationURL =
                CodexOAuthClient(environment.session, environment.now).authorizationURL(start.attempt);
            break;
        case UsageProvider::claude:
            start.attempt = OAuthAttempt::make();
            start.authorizationURL =
                ClaudeOAuthClient(environment.session, environment.now).authorizationURL(start.attempt);
            break;
        case UsageProvider::grok:
            start.attempt = OAuthAttempt::make();
            start.authorizationURL =
                GrokOAuthClient(environment.session, environment.now).authorizationURL(start.attempt);
            break;
        case UsageProvider::antigravity: {
            start.attempt = OAuthAttempt::make();
            const auto client = antigravityClient(environment);
            // Without the Google sign-in client of this build no address can be made.
            if (!client) throw OAuthError::invalidAuthorizationURL();
            start.authorizationURL = client->authorizationURL(start.attempt);
            break;
        }
        default:
            unsupported(provider);
    }
    // Reached only after a case has filled both fields, since unsupported() throws.
    return start;
}

OAuthLoginResult exchangeOAuthCode(const OAuthCallback& callback, const OAuthAttempt& attempt, UsageProvider provider,
                                   std::stop_token stop, const OAuthLoginEnvironment& environment) {
    switch (provider) {
        case UsageProvider::codex:
            // The braces initialize the variant, and the record type the client returns selects
            // its alternative, which is what provider() later reads.
            return {CodexOAuthClient(environment.session, environment.now).exchangeCode(callback, attempt, stop)};
        case UsageProvider::claude:
            return {ClaudeOAuthClient(environment.session, environment.now).exchangeCode(callback, attempt, stop)};
        case UsageProvider::grok:
            return {GrokOAuthClient(environment.session, environment.now).exchangeCode(callback, attempt, stop)};
        case UsageProvider::antigravity: {
            const auto client = antigravityClient(environment);
            // A missing client makes beginOAuthLogin throw invalidAuthorizationURL; at this step
            // no address is being made, so it is reported as a failed authorization with localized
            // text.
            if (!client) throw OAuthError::authorizationFailed(localized("Antigravity sign-in is not available."));
            return {client->exchangeCode(callback, attempt, stop)};
        }
        default:
            unsupported(provider);
    }
}

}  // namespace tallimo
