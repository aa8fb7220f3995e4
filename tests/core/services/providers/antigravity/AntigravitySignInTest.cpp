// The Google sign-in as the browser sign-in drives it: through OAuthLoginEnvironment's factory.
#include <gtest/gtest.h>

#include "core/platform/Preferences.h"
#include "core/services/credentials/OAuthLoginResult.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"
#include "core/services/providers/antigravity/AntigravityUsageService.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeUrlLoader;

// Takes the client from the system environment's own factory and replaces just the network and the
// clock, so the wiring between the sign-in and the Google client is what gets tested.
TEST(AntigravitySignInTest, BeginAndExchangeGoThroughTheGoogleClient) {
    testing::TestEnvironment testEnvironment;
    testing::FakeClock clock{Date{700000000}};
    const auto loader = std::make_shared<FakeUrlLoader>();
    // Stored before the environment is built, because the token request further down has to carry
    // this secret without anyone passing it in.
    ASSERT_TRUE(PreferencesSuite::standard()->setString(AntigravityTokenClient::kClientSecretPreferenceKey,
                                                        "sign-in-test-secret"));

    OAuthLoginEnvironment environment = OAuthLoginEnvironment::system();
    ASSERT_TRUE(environment.makeAntigravityClient);
    environment.session = loader;
    environment.now = [&clock] { return clock.now(); };

    const OAuthLoginStart start = beginOAuthLogin(UsageProvider::antigravity, environment);
    EXPECT_TRUE(start.authorizationURL.starts_with(AntigravityTokenClient::authorizationEndpoint() + "?client_id="));
    // Searched as one piece, so state, challenge and method must also stand next to each other in
    // this order.
    EXPECT_NE(start.authorizationURL.find("&state=" + start.attempt.state + "&code_challenge=" +
                                          start.attempt.codeChallenge + "&code_challenge_method=S256"),
              std::string::npos);

    loader->route(AntigravityTokenClient::tokenEndpoint(),
                  FakeUrlLoader::json(200, R"({"access_token":"g-access","refresh_token":"g-refresh"})"));
    loader->route(AntigravityTokenClient::userInfoEndpoint(),
                  FakeUrlLoader::json(200, R"({"email":"me@example.com"})"));
    // The exchange tries the new access token on the quota address before it succeeds. An empty
    // group list is enough to pass.
    loader->route(AntigravityUsageService::cloudCodeBaseURLs().at(0), FakeUrlLoader::json(200, R"({"groups":[]})"));

    const OAuthLoginResult result = exchangeOAuthCode({"code", start.attempt.state, {}, {}}, start.attempt,
                                                      UsageProvider::antigravity, {}, environment);
    EXPECT_EQ(result.provider(), UsageProvider::antigravity);
    // The token reply names no lifetime, so the default of 3600 seconds counts from the fake
    // clock: 700000000 + 3600 = 700003600.
    EXPECT_EQ(result.credentials, (decltype(result.credentials){AntigravityCredentials{
                                      "g-access", "g-refresh", Date{700003600}, "me@example.com"}}));

    const auto token = loader->requestsTo(AntigravityTokenClient::tokenEndpoint());
    ASSERT_EQ(token.size(), 1u);
    EXPECT_NE(token[0].body.find("client_secret=sign-in-test-secret"), std::string::npos);
    // The verifier goes out here for the first time; the address opened in the browser held only
    // the challenge derived from it.
    EXPECT_NE(token[0].body.find("code_verifier=" + start.attempt.codeVerifier), std::string::npos);
    EXPECT_EQ(token[0].timeoutSeconds, OAuthLoginEnvironment::kAntigravityTimeoutSeconds);

    // A refusal in the browser is a cancel, and nothing more is sent.
    loader->clearRequests();
    try {
        // The state matches, so it is the refusal that gets judged and not a foreign redirect.
        exchangeOAuthCode({{}, start.attempt.state, "access_denied", {}}, start.attempt, UsageProvider::antigravity, {},
                          environment);
        ADD_FAILURE() << "no error";
    } catch (const OAuthError& error) {
        EXPECT_EQ(error, OAuthError::callbackCancelled());
    }
    EXPECT_TRUE(loader->requests().empty());
}

}  // namespace
}  // namespace tallimo
