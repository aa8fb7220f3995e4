/*
 * Checks how the answer of an authorization server is judged against the attempt that started it.
 * A reported error is looked at first, then the state, then the code, and the first problem found
 * decides which OAuthError is thrown. If none is found, the code is returned. The table runs
 * through checkFailure, which turns the thrown error into a value that can be compared.
 */
#include "core/services/providers/OAuthCallback.h"

#include <gtest/gtest.h>

#include "core/services/providers/OAuthError.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

// Shared by all tests here; its first value is the state a callback has to bring back exactly.
const OAuthAttempt kAttempt{"the-state", "the-verifier", "the-challenge"};

// Returns the thrown OAuthError, or nothing when the callback passes. An exception of another type
// is not caught and fails the test.
std::optional<OAuthError> checkFailure(const OAuthCallback& callback, OAuthAccessDenied accessDenied) {
    try {
        validateOAuthCallback(callback, kAttempt, accessDenied);
    } catch (const OAuthError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(OAuthCallbackTest, ChecksErrorThenStateThenCode) {
    using std::nullopt;
    struct Case {
        const char* name;
        OAuthCallback callback;
        OAuthAccessDenied accessDenied;
        std::optional<OAuthError> expected;
    };
    const auto failure = OAuthAccessDenied::asAuthorizationFailure;
    const auto cancel = OAuthAccessDenied::asCancellation;
    // The callback values are code, state, error and description, in that order. Several rows hold
    // two problems at once to fix the order of checks: with state "other" and error
    // "access_denied" the result is the authorization failure, and with state "other" and no code
    // it is the mismatch. Presence of the error counts, not its content, so an empty one still
    // fails, while an empty description is passed over in favour of the error.
    const Case cases[] = {
        {"access denied without description",
         {"code", "the-state", "access_denied", nullopt},
         failure,
         OAuthError::authorizationFailed("access_denied")},
        {"access denied is a cancel where asked",
         {nullopt, nullopt, "access_denied", nullopt},
         cancel,
         OAuthError::callbackCancelled()},
        {"another error is a failure even where access denied cancels",
         {nullopt, nullopt, "server_error", nullopt},
         cancel,
         OAuthError::authorizationFailed("server_error")},
        {"empty description gives the error",
         {nullopt, "the-state", "invalid_scope", ""},
         failure,
         OAuthError::authorizationFailed("invalid_scope")},
        {"description wins",
         {nullopt, "the-state", "invalid_scope", "Scope not allowed"},
         failure,
         OAuthError::authorizationFailed("Scope not allowed")},
        {"an empty error still counts",
         {"code", "the-state", "", nullopt},
         failure,
         OAuthError::authorizationFailed("")},
        {"error comes before a wrong state",
         {"code", "other", "access_denied", nullopt},
         failure,
         OAuthError::authorizationFailed("access_denied")},
        {"missing state", {"code", nullopt, nullopt, nullopt}, failure, OAuthError::stateMismatch()},
        {"state differing in letter case",
         {"code", "The-State", nullopt, nullopt},
         failure,
         OAuthError::stateMismatch()},
        {"state comes before a missing code",
         {nullopt, "other", nullopt, nullopt},
         failure,
         OAuthError::stateMismatch()},
        {"missing code", {nullopt, "the-state", nullopt, nullopt}, failure, OAuthError::invalidCallback()},
        {"empty code", {"", "the-state", nullopt, nullopt}, failure, OAuthError::invalidCallback()},
        {"valid", {"code", "the-state", nullopt, nullopt}, failure, nullopt},
    };
    for (const Case& c : cases) {
        // Both sides are optional, so an unexpected error and a missing one are each reported
        // under the row's name.
        EXPECT_EQ(checkFailure(c.callback, c.accessDenied), c.expected) << c.name;
    }
}

TEST(OAuthCallbackTest, ValidCallbackGivesItsCode) {
    const OAuthCallback callback{"abc#def", "the-state", std::nullopt, std::nullopt};
    // The code comes back unchanged, including the "#", and the denial mode is left at its
    // default.
    EXPECT_EQ(validateOAuthCallback(callback, kAttempt), "abc#def");
}

}  // namespace
}  // namespace tallimo
