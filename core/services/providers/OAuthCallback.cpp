/*
 * Lets a sign-in redirect through only when it carries no error, its state matches the attempt and
 * its code is non-empty; each failed test leaves by throwing, so no caller sees a partly checked
 * code.
 */
#include "core/services/providers/OAuthCallback.h"

#include "core/services/providers/OAuthError.h"

namespace tallimo {

const std::string& validateOAuthCallback(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                         OAuthAccessDenied accessDenied) {
    if (callback.error) {
        if (accessDenied == OAuthAccessDenied::asCancellation && *callback.error == "access_denied") {
            throw OAuthError::callbackCancelled();
        }
        const bool hasDescription = callback.errorDescription && !callback.errorDescription->empty();
        throw OAuthError::authorizationFailed(hasDescription ? *callback.errorDescription : *callback.error);
    }
    if (!callback.state || *callback.state != attempt.state) throw OAuthError::stateMismatch();
    if (!callback.code || callback.code->empty()) throw OAuthError::invalidCallback();
    // The reference points into callback, so callback must outlive its use.
    return *callback.code;
}

}  // namespace tallimo
