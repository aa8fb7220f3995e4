/*
 * Checks the messages of the sign-in errors, their equality, and the cut applied to text from a
 * server. Errors are made by one factory function per case, some of which take values such as a
 * status or a reason. The message test sets up a TestEnvironment before any text is read; the
 * others need none.
 */
#include "core/services/providers/OAuthError.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(OAuthErrorTest, MessagesFillTheirValues) {
    testing::TestEnvironment environment;
    struct Case {
        OAuthError error;
        std::string message;
    };
    // Not each value reaches the text: the status of the failed random generation is left out of
    // its message, while a token request shows both, as in "(400): invalid_grant".
    const Case cases[] = {
        {OAuthError::secureRandomGenerationFailed(-25300), "Secure connection data could not be generated."},
        {OAuthError::callbackServerFailed("Address already in use"),
         "The local connection service could not start: Address already in use"},
        {OAuthError::authorizationFailed("access_denied"), "Connection failed: access_denied"},
        {OAuthError::tokenRequestFailed(400, "invalid_grant"), "Token request failed (400): invalid_grant"},
        {OAuthError::invalidAuthorizationURL(), "The connection URL could not be created."},
        {OAuthError::authenticationSessionFailed(), "The secure connection window could not be opened."},
        {OAuthError::callbackTimedOut(), "The connection timed out. Please try again."},
        {OAuthError::callbackCancelled(), "The connection was cancelled."},
        {OAuthError::invalidCallback(), "The connection response could not be verified."},
        {OAuthError::stateMismatch(), "The connection response did not match this request."},
        {OAuthError::invalidTokenResponse(), "The token response was incomplete."},
        {OAuthError::missingRefreshToken(), "The connection can no longer be refreshed. Connect again."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(OAuthErrorTest, EqualityComparesCaseAndValues) {
    EXPECT_EQ(OAuthError::tokenRequestFailed(400, "a"), OAuthError::tokenRequestFailed(400, "a"));
    EXPECT_NE(OAuthError::tokenRequestFailed(400, "a"), OAuthError::tokenRequestFailed(401, "a"));
    EXPECT_NE(OAuthError::tokenRequestFailed(400, "a"), OAuthError::tokenRequestFailed(400, "b"));
    // Both errors carry the same text, so only the case can tell them apart.
    EXPECT_NE(OAuthError::authorizationFailed("a"), OAuthError::callbackServerFailed("a"));
    // The two codes count for equality even though this error's message does not show its code, so
    // equal messages do not imply equal errors.
    EXPECT_NE(OAuthError::secureRandomGenerationFailed(1), OAuthError::secureRandomGenerationFailed(2));
}

TEST(OAuthErrorTest, ServerTextIsCutTo240Characters) {
    EXPECT_EQ(serverErrorTextPrefix(std::string(1000, 'x')), std::string(240, 'x'));
    EXPECT_EQ(serverErrorTextPrefix("short"), "short");
    // Characters, not bytes: a two-byte letter counts once and is never split.
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "\xC3\xA4";
    // The input is 300 letters of two bytes, 600 bytes in all; keeping 240 letters gives 480
    // bytes, where a cut by bytes would leave 240.
    EXPECT_EQ(serverErrorTextPrefix(umlauts).size(), 480u);
}

}  // namespace
}  // namespace tallimo
