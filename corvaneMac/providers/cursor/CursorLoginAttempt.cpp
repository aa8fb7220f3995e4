/*
 * Prepares a PKCE browser login.
 */
#include "corvaneMac/providers/cursor/CursorLoginAttempt.h"

#include "corvaneMac/providers/OAuthAttempt.h"
#include "platform/Uuid.h"

namespace tallimo {

CursorLoginAttempt CursorLoginAttempt::make(const CursorUsageClient& client) {
    CursorLoginAttempt attempt;
    attempt.verifier = randomURLSafeString(64);
    attempt.uuid = Uuid::random().lowercaseString();
    // Needs both values set first; the URL gets only the challenge, while the verifier stays in
    // the attempt.
    attempt.loginURL = client.loginURL(pkceChallenge(attempt.verifier), attempt.uuid);
    return attempt;
}

}  // namespace tallimo
