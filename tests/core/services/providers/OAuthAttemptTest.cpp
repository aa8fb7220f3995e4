/*
 * Checks the random values and the PKCE challenge of a sign-in attempt. The challenge function is
 * pinned to a published example first, so the attempt test can use it to confirm that verifier and
 * challenge belong together.
 */
#include "core/services/providers/OAuthAttempt.h"

#include <gtest/gtest.h>

#include <set>

namespace tallimo {
namespace {

// Finds the first character outside the URL-safe alphabet; "=" is not in it, so padding fails too.
// An empty text passes.
bool isBase64UrlWithoutPadding(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(OAuthAttemptTest, ChallengeOfTheRfc7636AppendixBVerifier) {
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthAttemptTest, RandomStringsAreUnpaddedBase64UrlOfTheByteCount) {
    struct Case {
        std::size_t bytes;
        std::size_t characters;
    };
    // Base64 carries 6 bits per character and, unpadded, rounds up: 64 bytes are 512 bits and need
    // 86 characters, 1 byte needs 2.
    for (const Case c : {Case{64, 86}, Case{32, 43}, Case{1, 2}, Case{0, 0}}) {
        const std::string text = randomURLSafeString(c.bytes);
        EXPECT_EQ(text.size(), c.characters) << c.bytes;
        EXPECT_TRUE(isBase64UrlWithoutPadding(text)) << text;
    }
}

TEST(OAuthAttemptTest, AttemptHasFreshSecretsAndTheChallengeOfItsVerifier) {
    const OAuthAttempt first = OAuthAttempt::make();
    const OAuthAttempt second = OAuthAttempt::make();

    EXPECT_EQ(first.codeVerifier.size(), 86u);
    EXPECT_EQ(first.state.size(), 43u);
    // A SHA-256 digest has 32 bytes, hence 43 characters, whatever the verifier's length.
    EXPECT_EQ(first.codeChallenge.size(), 43u);
    for (const std::string& value : {first.codeVerifier, first.state, first.codeChallenge}) {
        EXPECT_TRUE(isBase64UrlWithoutPadding(value)) << value;
    }
    EXPECT_EQ(first.codeChallenge, pkceChallenge(first.codeVerifier));

    EXPECT_NE(first.state, second.state);
    EXPECT_NE(first.codeVerifier, second.codeVerifier);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tallimo
