/*
 * Exercises CodexOAuthClient from the authorization URL through the code exchange to token
 * refresh, using scripted answers from a fake loader and a fixed clock. Exchange and refresh post
 * a form, check the returned tokens, compute the expiry from the clock and read the account id and
 * email out of the identity token. That token may be unreadable without failing the sign-in,
 * whereas a missing or empty required token does fail it. The last tests call the claim reader and
 * the error text picker directly.
 */
#include "core/services/providers/codex/CodexOAuthClient.h"

#include <gtest/gtest.h>

#include "core/platform/Crypto.h"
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

// The callbacks below repeat this state, and the verifier is expected in the exchange form.
const OAuthAttempt kAttempt{"the-state", "the-verifier", "the-challenge"};

// An unsigned identity token around `payload`.
std::string idToken(const std::string& payload) {
    // Only the middle segment is built from the payload. The outer two are fixed filler that the
    // claims in these tests do not depend on.
    return "eyJhbGciOiJSUzI1NiJ9." + base64UrlEncode(payload) + ".c2lnbmF0dXJl";
}

// The email sits at the top level, but the account id is nested in an object under the auth claim
// name. Both values are inserted unescaped, so they must not contain quotes.
std::string accountClaims(const std::string& email, const std::string& accountID) {
    return R"({"email":")" + email + R"(",")" + endpoints::kCodexAuthClaimName + R"(":{"chatgpt_account_id":")" +
           accountID + R"("}})";
}

// Anything passed as extra lands right before the closing brace and so has to start with a comma.
std::string tokenAnswer(const std::string& idTokenValue, const std::string& extra = {}) {
    return R"({"access_token":"new-access","refresh_token":"new-refresh","id_token":")" + idTokenValue +
           R"(","expires_in":864000)" + extra + "}";
}

class CodexOAuthClientTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    testing::FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // The client gets its time through a function, so expiry times are computed from the fake
    // clock and can be compared exactly.
    CodexOAuthClient client{loader, [this] { return clock.now(); }};

    void answer(int status, const std::string& body) {
        // Registered for POST alone, the method that token requests use.
        loader->route(codexTokenEndpoint(), FakeUrlLoader::json(status, body), "POST");
    }

    // Runs the body and returns the OAuthError it throws; other exceptions pass through to the
    // test. If nothing is thrown, the failure is recorded and a callbackCancelled error, which no
    // test here expects, is returned so that the function still has a value.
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

    // The plus sign in the refresh token is deliberate test data: unescaped, a form parser would
    // read it as a space. The account id and email agree with the claims inside the identity
    // token, and tests that need a mismatch change one side.
    static CodexCredentials storedRecord() {
        return {"old-access", "old+refresh", idToken(accountClaims("old@example.com", "acc-old")),
                Date{1},      "acc-old",     "old@example.com"};
    }
};

TEST_F(CodexOAuthClientTest, AuthorizationURLHasItsTenItemsInOrder) {
    // Spaces become %20 and a plus becomes %2B, while slashes and colons stay as they are. The
    // challenge is in the URL, but the verifier is not; it is sent only with the later exchange.
    EXPECT_EQ(client.authorizationURL({"st+ate", "verifier", "chal/lenge"}),
              std::string(endpoints::kCodexAuthorizeURL) + "?client_id=" + endpoints::kCodexOAuthClientID +
                  "&response_type=code&redirect_uri=http://localhost:1455/auth/callback"
                  "&scope=openid%20email%20profile%20offline_access&state=st%2Bate&code_challenge=chal/lenge"
                  "&code_challenge_method=S256&prompt=login&id_token_add_organizations=true"
                  "&codex_cli_simplified_flow=true");
}

TEST_F(CodexOAuthClientTest, ExchangeSendsASortedFormAndReadsTheIdentityToken) {
    answer(200, tokenAnswer(idToken(accountClaims("me@example.com", "acc-1"))));
    const CodexCredentials record =
        client.exchangeCode({"co+de&x=y", "the-state", std::nullopt, std::nullopt}, kAttempt);

    // The expiry is the clock plus expires_in: 700000000 + 864000 = 700864000. The account id and
    // email come from the claims, since the answer has no such members of its own.
    EXPECT_EQ(record, (CodexCredentials{"new-access", "new-refresh", idToken(accountClaims("me@example.com", "acc-1")),
                                        Date{700864000}, "acc-1", "me@example.com"}));
    ASSERT_EQ(loader->requests().size(), 1u);
    const HttpRequest request = loader->requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeoutSeconds, 60);
    EXPECT_EQ(request.headers,
              (HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}));
    // "+" and "&" in the code are escaped, so the server reads the code as it was sent.
    EXPECT_EQ(request.body, std::string("client_id=") + endpoints::kCodexOAuthClientID +
                                "&code=co%2Bde%26x%3Dy&code_verifier=the-verifier&grant_type=authorization_code"
                                "&redirect_uri=http://localhost:1455/auth/callback");
}

TEST_F(CodexOAuthClientTest, UnreadableIdentityTokenStillSignsIn) {
    // Two segments, four segments, a payload that is not JSON, one that is an array, and an email
    // of the wrong type each make the claims unreadable.
    for (const std::string& token :
         {std::string("a.b"), std::string("a.b.c.d"), idToken("not json"), idToken("[1]"), idToken(R"({"email":5})")}) {
        // A loader and client of its own keeps one case's scripted answer from serving another.
        auto scripted = std::make_shared<FakeUrlLoader>();
        scripted->route(codexTokenEndpoint(), FakeUrlLoader::json(200, tokenAnswer(token)));
        const CodexOAuthClient scriptedClient(scripted, [this] { return clock.now(); });
        const CodexCredentials record =
            scriptedClient.exchangeCode({"c", "the-state", std::nullopt, std::nullopt}, kAttempt);
        // The token is stored as received even though nothing could be read from it.
        EXPECT_EQ(record.idToken, token);
        EXPECT_EQ(record.accountID, "") << token;
        EXPECT_EQ(record.email, "") << token;
    }
}

TEST_F(CodexOAuthClientTest, ExchangeRefusesIncompleteAnswers) {
    struct Case {
        int status;
        std::string body;
        OAuthError expected;
    };
    // Access, refresh and identity token must each be present and non-empty. "x.y.z" passes that
    // check, so the other member alone causes the failure. On an HTTP error, the status and the
    // server's description are carried over into the error.
    const Case cases[] = {
        {200, R"({"access_token":"a","id_token":"x.y.z","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"","id_token":"x.y.z","expires_in":1})",
         OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"r","id_token":"","expires_in":1})",
         OAuthError::invalidTokenResponse()},
        // An empty access token would be stored and later read as no credential.
        {200, R"({"access_token":"","refresh_token":"r","id_token":"x.y.z","expires_in":1})",
         OAuthError::invalidTokenResponse()},
        {200, R"({"refresh_token":"r","id_token":"x.y.z","expires_in":1})", OAuthError::invalidTokenResponse()},
        {401, R"({"error":"invalid_grant","error_description":"Code expired"})",
         OAuthError::tokenRequestFailed(401, "Code expired")},
    };
    for (const Case& c : cases) {
        auto scripted = std::make_shared<FakeUrlLoader>();
        scripted->route(codexTokenEndpoint(), FakeUrlLoader::json(c.status, c.body));
        const CodexOAuthClient scriptedClient(scripted, [this] { return clock.now(); });
        EXPECT_EQ(oauthError([&] {
                      scriptedClient.exchangeCode({"c", "the-state", std::nullopt, std::nullopt}, kAttempt);
                  }),
                  c.expected)
            << c.body;
    }
}

TEST_F(CodexOAuthClientTest, ExchangeChecksTheRedirectFirst) {
    EXPECT_EQ(oauthError([&] {
                  client.exchangeCode({"", "the-state", std::nullopt, std::nullopt}, kAttempt);
              }),
              OAuthError::invalidCallback());
    // The empty code is caught although the state matches, and no request is spent on it.
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(CodexOAuthClientTest, RefreshSendsItsFourFieldsInOrder) {
    answer(200, R"({"access_token":"new-access","expires_in":3600})");
    const CodexCredentials record = client.refresh(storedRecord());

    // Starting from the stored record makes the comparison cover what must not change: without
    // replacements in the answer, the old refresh token, identity token, account id and email are
    // kept. The new expiry is 700000000 + 3600 = 700003600.
    CodexCredentials expected = storedRecord();
    expected.accessToken = "new-access";
    expected.expiresAt = Date{700003600};
    EXPECT_EQ(record, expected);
    // The scope here is shorter than the one in the authorization URL: it leaves out
    // offline_access and has a different word order.
    EXPECT_EQ(loader->requests().at(0).body, std::string("client_id=") + endpoints::kCodexOAuthClientID +
                                                 "&grant_type=refresh_token&refresh_token=old%2Brefresh"
                                                 "&scope=openid%20profile%20email");
}

// The identity is taken from the new identity token if there is one, otherwise from the stored
// token, and from the stored fields where the claims give nothing.
TEST_F(CodexOAuthClientTest, RefreshIdentityRules) {
    struct Case {
        const char* name;
        std::string body;
        CodexCredentials stored;
        std::string accountID;
        std::string email;
        std::string refreshToken;
    };
    CodexCredentials staleStored = storedRecord();
    staleStored.accountID = "acc-stale";  // the stored token says acc-old
    CodexCredentials unreadableStored = storedRecord();
    // Without dots this is not a three-part token, so no claims can be read and the stored account
    // id and email are the only source.
    unreadableStored.idToken = "garbage";
    // Absent and empty mean different things for identity claims: an absent email or auth claim
    // keeps the stored value, while an empty one overwrites it. Refresh tokens follow another
    // rule. An empty one is treated like a missing one, because overwriting the old token would
    // leave nothing to refresh with next time.
    const Case cases[] = {
        {"no new id token: the stored one is read again", R"({"access_token":"a","expires_in":1})", staleStored,
         "acc-old", "old@example.com", "old+refresh"},
        {"new token without email keeps the email",
         R"({"access_token":"a","expires_in":1,"id_token":")" +
             idToken(std::string(R"({")") + endpoints::kCodexAuthClaimName + R"(":{"chatgpt_account_id":"acc-2"}})") +
             R"("})",
         storedRecord(), "acc-2", "old@example.com", "old+refresh"},
        {"an empty account id is stored as empty",
         R"({"access_token":"a","expires_in":1,"id_token":")" + idToken(accountClaims("new@example.com", "")) + R"("})",
         storedRecord(), "", "new@example.com", "old+refresh"},
        {"claims without the auth claim keep the account",
         R"({"access_token":"a","expires_in":1,"id_token":")" + idToken(R"({"email":""})") + R"("})", storedRecord(),
         "acc-old", "", "old+refresh"},
        {"unreadable token keeps both", R"({"access_token":"a","expires_in":1})", unreadableStored, "acc-old",
         "old@example.com", "old+refresh"},
        {"a new refresh token replaces the old", R"({"access_token":"a","expires_in":1,"refresh_token":"r2"})",
         storedRecord(), "acc-old", "old@example.com", "r2"},
        {"an empty refresh token keeps the old", R"({"access_token":"a","expires_in":1,"refresh_token":""})",
         storedRecord(), "acc-old", "old@example.com", "old+refresh"},
    };
    for (const Case& c : cases) {
        auto scripted = std::make_shared<FakeUrlLoader>();
        scripted->route(codexTokenEndpoint(), FakeUrlLoader::json(200, c.body));
        const CodexOAuthClient scriptedClient(scripted, [this] { return clock.now(); });
        const CodexCredentials record = scriptedClient.refresh(c.stored);
        EXPECT_EQ(record.accountID, c.accountID) << c.name;
        EXPECT_EQ(record.email, c.email) << c.name;
        EXPECT_EQ(record.refreshToken, c.refreshToken) << c.name;
    }
}

TEST_F(CodexOAuthClientTest, RefreshRefusals) {
    CodexCredentials withoutRefresh = storedRecord();
    withoutRefresh.refreshToken.clear();
    EXPECT_EQ(oauthError([&] { client.refresh(withoutRefresh); }), OAuthError::missingRefreshToken());
    // Checked before a route is set up: with no refresh token stored, the client gives up without
    // sending anything.
    EXPECT_TRUE(loader->requests().empty());

    // An empty access token is refused on refresh just as it is on exchange.
    answer(200, R"({"access_token":"","expires_in":1})");
    EXPECT_EQ(oauthError([&] { client.refresh(storedRecord()); }), OAuthError::invalidTokenResponse());
}

// The payloads are 18, 19 and 20 bytes long and encode to 24, 26 and 27 characters. To reach a
// multiple of four they need zero, two and one padding characters, so each possible case is
// covered.
TEST(CodexIDTokenClaimsTest, PayloadIsPaddedToWholeGroups) {
    // Payloads of 3n+1 and 3n+2 bytes leave remainders of 2 and 3 in base64url without padding.
    for (const std::string& payload : {std::string(R"({"email":"a@b.co"})"), std::string(R"({"email":"a@b.com"})"),
                                       std::string(R"({"email":"ab@b.com"})")}) {
        const auto claims = CodexOAuthClient::idTokenClaims(idToken(payload));
        ASSERT_TRUE(claims) << payload;
        EXPECT_EQ(claims->email, nlohmann::json::parse(payload)["email"].get<std::string>());
        // Claims without the auth claim are still readable; only that part is left empty.
        EXPECT_FALSE(claims->authenticationInfo);
    }
    EXPECT_FALSE(CodexOAuthClient::idTokenClaims("a.abcde.c"));  // remainder 1 is never base64
    // This has the required three segments, but the middle one is empty and so holds no JSON
    // object.
    EXPECT_FALSE(CodexOAuthClient::idTokenClaims(".."));
}

TEST(CodexOAuthClientErrorTextTest, PicksTheFirstStringCandidate) {
    testing::TestEnvironment environment;
    struct Case {
        std::string body;
        std::string text;
    };
    // The order is error_description, then error as a string, then the message inside an error
    // object. A candidate that is not a string is skipped, not converted, so the numeric
    // description gives way to "nested". A top-level message is not considered. Text that is not
    // JSON gets the fixed fallback, and 300 characters are cut to 240.
    const Case cases[] = {
        {R"({"error_description":"desc","error":"err"})", "desc"},
        {R"({"error":"err","message":"ignored"})", "err"},
        {R"({"error":{"message":"nested"}})", "nested"},
        {R"({"error_description":1,"error":{"message":"nested"}})", "nested"},
        {R"({"message":"not a candidate"})", "Unknown server error"},
        {"<html>", "Unknown server error"},
        {R"({"error":")" + std::string(300, 'e') + R"("})", std::string(240, 'e')},
    };
    for (const Case& c : cases) EXPECT_EQ(CodexOAuthClient::errorMessage(c.body), c.text) << c.body;
}

}  // namespace
}  // namespace tallimo
