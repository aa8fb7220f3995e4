#pragma once
// What a sign-in redirect brought back, and the check every code exchange makes of it first.
#include <optional>
#include <string>

#include "core/services/providers/OAuthAttempt.h"

namespace tallimo {

struct OAuthCallback {
    std::optional<std::string> code;              // query item "code"
    std::optional<std::string> state;             // query item "state"
    std::optional<std::string> error;             // query item "error"
    std::optional<std::string> errorDescription;  // query item "error_description"

    bool operator==(const OAuthCallback&) const = default;
};

/// How a refused sign-in ("error" = "access_denied") is reported.
enum class OAuthAccessDenied {
    asAuthorizationFailure,  // Codex, Claude, Grok
    asCancellation,          // Antigravity: the user said no, which is a cancel, not a failure
};

/// Checks `callback` against `attempt` in this order and throws the first OAuthError found:
/// an error (present, even empty) -> authorizationFailed with the non-empty description, else the
/// error (or callbackCancelled for "access_denied" when `accessDenied` says so); a missing state or
/// one that differs from the attempt's -> stateMismatch; a missing or empty code -> invalidCallback.
/// Returns the code.
const std::string& validateOAuthCallback(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                         OAuthAccessDenied accessDenied = OAuthAccessDenied::asAuthorizationFailure);

}  // namespace tallimo
