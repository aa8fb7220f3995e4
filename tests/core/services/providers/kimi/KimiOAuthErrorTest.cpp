/*
 * Checks how a token endpoint's error code and optional description become an error value, and
 * what message text the error values give. The first test compares whole values, so both the kind
 * of error and its stored text must match. The second test builds values through the factory
 * functions and reads their messages.
 */
#include "core/services/providers/kimi/KimiOAuthError.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

// Case, surrounding whitespace and the choice between space, hyphen and underscore don't matter: "
// Expired-Token\n" matches as expired_token. A matched code drops the description. Other codes,
// slow_down among them, become a server error holding the description, or the code when the
// description is absent or empty. That fallback keeps the raw spelling, so "Invalid-Grant "
// retains its capitals and trailing space.
TEST(KimiOAuthErrorTest, TokenEndpointCodesMapByTheirNormalisedName) {
    struct Case {
        std::string code;
        std::optional<std::string> description;
        KimiOAuthError expected;
    };
    const Case cases[] = {
        {"expired_token", "ignored", KimiOAuthError::deviceCodeExpired()},
        {"  Expired-Token\n", std::nullopt, KimiOAuthError::deviceCodeExpired()},
        {"access_denied", "The user said no", KimiOAuthError::accessDenied()},
        {"ACCESS DENIED", std::nullopt, KimiOAuthError::accessDenied()},
        {"authorization_pending", std::nullopt, KimiOAuthError::authorizationPending()},
        {"slow_down", std::nullopt, KimiOAuthError::server("slow_down")},
        {"invalid_grant", "Refresh token revoked", KimiOAuthError::server("Refresh token revoked")},
        {"Invalid-Grant ", "", KimiOAuthError::server("Invalid-Grant ")},
        {"invalid_grant", std::nullopt, KimiOAuthError::server("invalid_grant")},
    };
    for (const auto& c : cases) {
        // The brackets make leading and trailing whitespace in the code visible in a failure.
        EXPECT_EQ(KimiOAuthError::fromTokenEndpoint(c.code, c.description), c.expected) << "[" << c.code << "]";
    }
}

TEST(KimiOAuthErrorTest, MessagesFillTheStatusAndServerText) {
    testing::TestEnvironment environment;
    EXPECT_EQ(KimiOAuthError::tokenRequestFailed(400, "bad code").message(),
              "Kimi token request failed (400): bad code");
    EXPECT_EQ(KimiOAuthError::server("down").message(), "Kimi connection failed: down");
    EXPECT_EQ(KimiOAuthError::invalidDeviceAuthorization().message(), "Kimi did not return a valid device code.");
    EXPECT_EQ(KimiOAuthError::deviceCodeExpired().message(), "The Kimi device code expired. Please try again.");
    EXPECT_EQ(KimiOAuthError::accessDenied().message(), "Kimi connection was not approved.");
    EXPECT_EQ(KimiOAuthError::authorizationPending().message(), "Kimi connection is still waiting for approval.");
    EXPECT_EQ(KimiOAuthError::invalidTokenResponse().message(), "Kimi returned an incomplete token response.");
    EXPECT_EQ(KimiOAuthError::missingRefreshToken().message(),
              "The Kimi connection can no longer be refreshed. Connect again.");
    EXPECT_EQ(KimiOAuthError::untrustedVerificationPage().message(),
              "Kimi sent a verification page outside its own website. Please try again.");
    // The status is part of equality: 400 and 401 with the same text are different errors.
    EXPECT_NE(KimiOAuthError::tokenRequestFailed(400, "a"), KimiOAuthError::tokenRequestFailed(401, "a"));
}

}  // namespace
}  // namespace tallimo
