/*
 * Creates the secrets of one login first, then the page address that depends on them.
 */
#include "core/services/providers/cursor/CursorLoginAttempt.h"

#include "core/platform/Uuid.h"
#include "core/services/providers/OAuthAttempt.h"

namespace tallimo {

CursorLoginAttempt CursorLoginAttempt::make(const CursorUsageClient& client) {
    CursorLoginAttempt attempt;
    attempt.verifier = randomURLSafeString(64);
    attempt.uuid = Uuid::random().lowercaseString();
    // The page address receives the challenge derived from the verifier, not the verifier itself.
    attempt.loginURL = client.loginURL(pkceChallenge(attempt.verifier), attempt.uuid);
    return attempt;
}

}  // namespace tallimo
