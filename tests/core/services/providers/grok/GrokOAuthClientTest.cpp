/*
 * Exercises the sign-in and refresh flows of GrokOAuthClient against a scripted loader and a fixed
 * clock. An exchange checks the state, posts the code to the token endpoint and then asks the
 * user-info address who the account is, and a failure at any of these steps ends it. A refresh
 * starts from a stored record, asks for user info only when the user ID or the email is missing,
 * and goes on if that request fails. The fixture owns the clock, the loader and the client, and
 * the tests script the answers before calling the client, then compare the record or the caught
 * OAuthError.
 */
#include "core/services/providers/grok/GrokOAuthClient.h"

#include <gtest/gtest.h>

#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeUrlLoader;

// The state here equals the one in kCallback, so an exchange with this pair passes the state
// check. The test of a mismatch supplies a callback of its own.
const OAuthAttempt kAttempt{"the-state", "the-verifier", "the-challenge"};
const OAuthCallback kCallback{"the-code", "the-state", std::nullopt, std::nullopt};

class GrokOAuthClientTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    // The clock stands still, so an expiry is exactly this value plus the expires_in of the
    // answer.
    testing::FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // Must stay below clock and loader: it is initialised from the loader, and its callback reads
    // the clock through the fixture each time it is called.
    GrokOAuthClient client{loader, [this] { return clock.now(); }};

    void tokenAnswer(int status, const std::string& body) {
        loader->route(grokTokenEndpoint(), FakeUrlLoader::json(status, body), "POST");
    }
    void userInfoAnswer(int status, const std::string& body) {
        loader->route(endpoints::kGrokUserInfoURL, FakeUrlLoader::json(status, body), "GET");
    }

    // Runs the body and hands back the OAuthError it threw, so that tests can compare errors by
    // value. If nothing is thrown, the failure is recorded first, and the returned
    // callbackCancelled merely satisfies the return type; no test here expects that value.
    // Exceptions of other types pass through and fail the test.
    template <class F>
    OAuthError oauthError(F&& body) {
        try {
            body();
        } catch (const OAuthError& error) {
            return error;
        }
        ADD_FAILURE() << "no OAuthError";
        return OAuthError::callbackCancelled();
    }

    // Every field is filled, so a test can clear a single one and know that whatever follows comes
    // from that gap.
    static GrokCredentials storedRecord() {
        return {"old-access", "old-refresh", Date{1}, "user-1", "old@example.com", "Old", "Name", "team-9", "user"};
    }
};

// The inputs hold characters that need care in a query: "+" in the state must become %2B, since
// many servers read a bare plus as a space, while "/" and ":" stay as they are and the spaces
// between scopes become %20.
TEST_F(GrokOAuthClientTest, AuthorizationURLHasItsSevenItemsAndANumericLoopbackRedirect) {
    EXPECT_EQ(client.authorizationURL({"st+ate", "verifier", "chal/lenge"}),
              std::string(endpoints::kGrokAuthorizeURL) + "?client_id=" + endpoints::kGrokOAuthClientID +
                  "&response_type=code&redirect_uri=http://127.0.0.1:54546/callback"
                  "&scope=openid%20profile%20email%20offline_access%20grok-cli:access%20api:access"
                  "&state=st%2Bate&code_challenge=chal/lenge&code_challenge_method=S256");
}

TEST_F(GrokOAuthClientTest, ExchangeAsksWhoTheAccountIs) {
    tokenAnswer(200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":21600,
                        "scope":"openid","token_type":"Bearer"})");
    userInfoAnswer(200, R"({"sub":"user-7","email":"me@example.com","given_name":"Ada","family_name":"Lovelace",
                           "name":"Ada Lovelace","email_verified":true,"picture":"https://example.com/p.png"})");
    const GrokCredentials record = client.exchangeCode(kCallback, kAttempt);

    // The expiry is 700000000 + 21600 = 700021600. Team and principal type stay empty because
    // neither answer carries them.
    EXPECT_EQ(record, (GrokCredentials{"new-access", "new-refresh", Date{700021600}, "user-7", "me@example.com", "Ada",
                                       "Lovelace", "", ""}));
    EXPECT_EQ(record.displayName(), "Ada Lovelace");

    // The order is fixed: the user-info request needs the access token that the first answer
    // delivers, and sends it as its bearer token.
    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, grokTokenEndpoint());
    EXPECT_EQ(requests[0].body, std::string("client_id=") + endpoints::kGrokOAuthClientID +
                                    "&code=the-code&code_verifier=the-verifier&grant_type=authorization_code"
                                    "&redirect_uri=http://127.0.0.1:54546/callback");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].timeoutSeconds, 60);
    EXPECT_EQ(requests[1].headers,
              (HttpHeaders{{"Authorization", "Bearer new-access"}, {"Accept", "application/json"}}));
    EXPECT_TRUE(requests[1].body.empty());
}

// A good token answer is not enough for a new sign-in, because without user info the identity is
// unknown. The error text is "Token revoked" since message is preferred to error.
TEST_F(GrokOAuthClientTest, FailedUserInfoFailsTheSignIn) {
    tokenAnswer(200, R"({"access_token":"a","refresh_token":"r","expires_in":1})");
    userInfoAnswer(401, R"({"error":"invalid_token","message":"Token revoked"})");
    EXPECT_EQ(oauthError([&] { client.exchangeCode(kCallback, kAttempt); }),
              OAuthError::tokenRequestFailed(401, "Token revoked"));
}

TEST_F(GrokOAuthClientTest, ExchangeRefusals) {
    struct Case {
        int status;
        std::string body;
        OAuthError expected;
    };
    // A first sign-in must bring a refresh token, an access token that is not empty, and a string
    // wherever scope is present. In the 400 case error_description wins over the other two texts.
    const Case cases[] = {
        {200, R"({"access_token":"a","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"","refresh_token":"r","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":1,"scope":3})",
         OAuthError::invalidTokenResponse()},
        {400, R"({"error_description":"bad code","message":"m","error":"invalid_grant"})",
         OAuthError::tokenRequestFailed(400, "bad code")},
    };
    for (const Case& c : cases) {
        // A loader per case lets the request count start at zero, and leaves the fixture's loader
        // untouched for the check at the end.
        auto scripted = std::make_shared<FakeUrlLoader>();
        scripted->route(grokTokenEndpoint(), FakeUrlLoader::json(c.status, c.body));
        const GrokOAuthClient scriptedClient(scripted, [this] { return clock.now(); });
        EXPECT_EQ(oauthError([&] { scriptedClient.exchangeCode(kCallback, kAttempt); }), c.expected) << c.body;
        EXPECT_EQ(scripted->requests().size(), 1u) << "no userinfo request after a refused answer";
    }
    // The state is compared before anything is sent, so a code that belongs to another attempt
    // never reaches the token endpoint.
    EXPECT_EQ(oauthError([&] {
                  client.exchangeCode({"c", "other", std::nullopt, std::nullopt}, kAttempt);
              }),
              OAuthError::stateMismatch());
    EXPECT_TRUE(loader->requests().empty());
}

// User ID and email are both stored, so no user-info request follows. The answer brings no refresh
// token, so the old one must be kept, or the next refresh would have nothing to send. The expiry
// is 700000000 + 100.
TEST_F(GrokOAuthClientTest, RefreshOfAKnownAccountMakesOneRequest) {
    tokenAnswer(200, R"({"access_token":"new-access","expires_in":100})");
    const GrokCredentials record = client.refresh(storedRecord());

    GrokCredentials expected = storedRecord();
    expected.accessToken = "new-access";
    expected.expiresAt = Date{700000100};
    EXPECT_EQ(record, expected);
    ASSERT_EQ(loader->requests().size(), 1u);
    EXPECT_EQ(loader->requests().at(0).body, std::string("client_id=") + endpoints::kGrokOAuthClientID +
                                                 "&grant_type=refresh_token&refresh_token=old-refresh");
}

TEST_F(GrokOAuthClientTest, RefreshGoesOnWhenUserInfoFails) {
    GrokCredentials stored = storedRecord();
    // An empty email is enough to make the client ask for user info.
    stored.email.clear();
    tokenAnswer(200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":100})");
    userInfoAnswer(401, "{}");

    // The failed lookup is tolerated here, unlike in an exchange. Had the refresh thrown, the
    // caller would never have received the new refresh token that the server had just issued.
    const GrokCredentials record = client.refresh(stored);
    GrokCredentials expected = stored;
    expected.accessToken = "new-access";
    expected.refreshToken = "new-refresh";
    expected.expiresAt = Date{700000100};
    EXPECT_EQ(record, expected);
    EXPECT_EQ(loader->requests().size(), 2u);
}

TEST_F(GrokOAuthClientTest, RefreshLearnsAMissingIdentity) {
    GrokCredentials stored = storedRecord();
    stored.userID.clear();
    tokenAnswer(200, R"({"access_token":"n","expires_in":100})");
    userInfoAnswer(200, R"({"sub":"user-2","name":"Grace Hopper"})");

    // New values are laid over stored ones field by field. The answer has no given name, so the
    // full name goes into firstName, while the absent family name and email leave "Name" and the
    // old address in place.
    const GrokCredentials record = client.refresh(stored);
    EXPECT_EQ(record.userID, "user-2");
    EXPECT_EQ(record.email, "old@example.com");
    EXPECT_EQ(record.firstName, "Grace Hopper");
    EXPECT_EQ(record.lastName, "Name");
    EXPECT_EQ(record.teamID, "team-9");
    EXPECT_EQ(record.principalType, "user");
    EXPECT_EQ(record.refreshToken, "old-refresh");
}

TEST_F(GrokOAuthClientTest, RefreshRefusals) {
    GrokCredentials withoutRefresh = storedRecord();
    // With no refresh token to send, the client refuses before making a request.
    withoutRefresh.refreshToken.clear();
    EXPECT_EQ(oauthError([&] { client.refresh(withoutRefresh); }), OAuthError::missingRefreshToken());
    EXPECT_TRUE(loader->requests().empty());

    tokenAnswer(200, R"({"access_token":"","expires_in":1})");
    EXPECT_EQ(oauthError([&] { client.refresh(storedRecord()); }), OAuthError::invalidTokenResponse());
}

TEST_F(GrokOAuthClientTest, NamesFromTheUserInfo) {
    struct Case {
        GrokUserInfo info;
        std::string firstName;
        std::string lastName;
        std::string displayName;
    };
    // A given name that is absent or empty gives way to the full name, which then goes whole into
    // firstName instead of being split. When both are present, the given name wins: "Given", not
    // "Full".
    const Case cases[] = {
        {{.givenName = "Ada", .familyName = "Lovelace"}, "Ada", "Lovelace", "Ada Lovelace"},
        {{.name = "Ada Lovelace"}, "Ada Lovelace", "", "Ada Lovelace"},
        {{.name = "Ada Lovelace", .givenName = ""}, "Ada Lovelace", "", "Ada Lovelace"},
        {{.name = "Full", .givenName = "Given"}, "Given", "", "Given"},
        {{}, "", "", ""},
    };
    const GrokTokenResponse answer{"a", "r", 10, std::nullopt, std::nullopt};
    for (const Case& c : cases) {
        const GrokCredentials record = client.makeCredentials(answer, "r", c.info, std::nullopt);
        EXPECT_EQ(record.firstName, c.firstName);
        EXPECT_EQ(record.lastName, c.lastName);
        EXPECT_EQ(record.displayName(), c.displayName);
        EXPECT_EQ(record.teamID, "");
    }
}

// The candidates are tried in the order error_description, message, error. One that is not a
// string is passed over, so a numeric message leads on to "e". An object under error is not
// searched for a nested message, and that body, like an empty one, gives the fixed text.
TEST(GrokOAuthClientErrorTextTest, PicksTheFirstStringCandidate) {
    testing::TestEnvironment environment;
    struct Case {
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {R"({"error_description":"d","message":"m","error":"e"})", "d"},
        {R"({"message":"m","error":"e"})", "m"},
        {R"({"message":1,"error":"e"})", "e"},
        {R"({"error":{"message":"nested"}})", "Unknown server error"},
        {"", "Unknown server error"},
    };
    for (const Case& c : cases) EXPECT_EQ(GrokOAuthClient::errorMessage(c.body), c.text) << c.body;
}

}  // namespace
}  // namespace tallimo
