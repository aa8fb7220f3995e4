/*
 * Drives the Claude OAuth client against a scripted loader and a fake clock. An exchange first
 * checks the redirect against the attempt, then posts a JSON body to the token endpoint and turns
 * the answer into a credentials record whose expiry is the clock time plus the lifetime in
 * seconds. A refresh posts the stored refresh token and merges the answer into the stored record.
 * Refusals and bad answers surface as OAuthError, while transport failures keep their own type.
 */
#include "core/services/providers/claude/ClaudeOAuthClient.h"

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

const OAuthAttempt kAttempt{"the-state", "the-verifier", "the-challenge"};

// Members are built in declaration order, so the loader must stay above the client, whose
// initializer uses it. The client's callback reads the clock anew at each call instead of holding
// one captured time.
class ClaudeOAuthClientTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    testing::FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    ClaudeOAuthClient client{loader, [this] { return clock.now(); }};

    void answer(int status, const std::string& body) {
        loader->route(claudeTokenEndpoint(), FakeUrlLoader::json(status, body), "POST");
    }
    // Member order of a JSON body is not significant.
    nlohmann::json sentBody(std::size_t index = 0) const {
        return nlohmann::json::parse(loader->requests().at(index).body);
    }

    // Runs the body and hands back the OAuthError it throws, so that a test can compare the whole
    // error value. Other exception types are not caught here and fail the test.
    template <class F>
    OAuthError oauthError(F&& body) {
        try {
            body();
        } catch (const OAuthError& error) {
            return error;
        }
        // Without a throw the failure is recorded, yet a value must still be returned; no test
        // here expects callbackCancelled, so the caller's comparison fails as well.
        ADD_FAILURE() << "no OAuthError";
        return OAuthError::callbackCancelled();
    }

    // The expiry and the old values differ from what the answers bring, so the comparison shows
    // which fields a refresh replaced and which it kept.
    static ClaudeCredentials storedRecord() {
        return {"old-access", "old-refresh", Date{1}, "acc-1", "old@example.com", "org-1", "Old Org"};
    }
};

TEST_F(ClaudeOAuthClientTest, AuthorizationURLHasItsEightItemsInOrder) {
    // The plus and the slash probe the escaping: the plus must become %2B, because form decoding
    // would read a bare one as a space, while the slash stays as it is.
    const OAuthAttempt attempt{"st+ate", "verifier", "chal/lenge"};
    EXPECT_EQ(
        client.authorizationURL(attempt),
        std::string(endpoints::kClaudeAuthorizeURL) + "?code=true&client_id=" + endpoints::kClaudeOAuthClientID +
            "&response_type=code&redirect_uri=http://localhost:54545/callback"
            "&scope=user:profile%20user:inference%20user:sessions:claude_code%20user:mcp_servers%20user:file_upload"
            "&code_challenge=chal/lenge&code_challenge_method=S256&state=st%2Bate");
}

TEST_F(ClaudeOAuthClientTest, ExchangeSendsTheCodeAndBuildsTheRecord) {
    answer(200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":3600.5,
                   "account":{"uuid":"acc-uuid","email_address":"me@example.com"},
                   "organization":{"uuid":"org-uuid","name":"My Org"},"token_type":"Bearer"})");
    const ClaudeCredentials record =
        client.exchangeCode({"the-code", "the-state", std::nullopt, std::nullopt}, kAttempt);

    // The expiry is the clock's 700000000 plus 3600.5 seconds, so the fraction of the lifetime is
    // kept.
    EXPECT_EQ(record, (ClaudeCredentials{"new-access", "new-refresh", Date{700003600.5}, "acc-uuid", "me@example.com",
                                         "org-uuid", "My Org"}));
    ASSERT_EQ(loader->requests().size(), 1u);
    const HttpRequest request = loader->requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, claudeTokenEndpoint());
    EXPECT_EQ(request.timeoutSeconds, 60);
    EXPECT_EQ(request.headers, (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    EXPECT_EQ(sentBody(), nlohmann::json::parse(
                              std::string(R"({"code":"the-code","state":"the-state",
        "grant_type":"authorization_code","client_id":")") +
                              endpoints::kClaudeOAuthClientID +
                              R"(","redirect_uri":"http://localhost:54545/callback","code_verifier":"the-verifier"})"));
}

TEST_F(ClaudeOAuthClientTest, CodeWithAHashCarriesTheStateToSend) {
    struct Case {
        std::string code;
        std::string sentCode;
        std::string sentState;
    };
    // The code is split at the first hash only, so abc#def#ghi sends the code abc and the state
    // def#ghi. When nothing follows the hash, the-state is sent as if there were no hash.
    const Case cases[] = {
        {"abc#def", "abc", "def"}, {"abc#", "abc", "the-state"},    {"abc#def#ghi", "abc", "def#ghi"},
        {"#def", "", "def"},       {"plain", "plain", "the-state"},
    };
    answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":1})");
    for (const Case& c : cases) {
        // One route answers all passes, but sentBody reads the request at index 0, so those of
        // earlier passes have to go first.
        loader->clearRequests();
        client.exchangeCode({c.code, "the-state", std::nullopt, std::nullopt}, kAttempt);
        const nlohmann::json body = sentBody();
        EXPECT_EQ(body["code"], c.sentCode) << c.code;
        EXPECT_EQ(body["state"], c.sentState) << c.code;
    }
}

TEST_F(ClaudeOAuthClientTest, ExchangeWithoutIdentityStoresEmptyFields) {
    // A null account and an organization without members count as missing identity, which is
    // stored as empty strings and does not fail the exchange.
    answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":10,"account":null,"organization":{}})");
    const ClaudeCredentials record = client.exchangeCode({"c", "the-state", std::nullopt, std::nullopt}, kAttempt);
    EXPECT_EQ(record, (ClaudeCredentials{"a", "r", Date{700000010}, "", "", "", ""}));
}

TEST_F(ClaudeOAuthClientTest, RefusedRedirectSendsNothing) {
    EXPECT_EQ(oauthError([&] {
                  client.exchangeCode({"c", std::nullopt, std::nullopt, std::nullopt}, kAttempt);
              }),
              OAuthError::stateMismatch());
    // The redirect's error wins over its missing state, and the empty description gives way to the
    // error code as the text.
    EXPECT_EQ(oauthError([&] {
                  client.exchangeCode({std::nullopt, std::nullopt, "access_denied", ""}, kAttempt);
              }),
              OAuthError::authorizationFailed("access_denied"));
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(ClaudeOAuthClientTest, BadTokenAnswersFailTheExchange) {
    struct Case {
        int status;
        std::string body;
        OAuthError expected;
    };
    // Empty tokens are refused like missing ones, the lifetime must be a number, and an account
    // given as a string spoils the answer. For the error statuses the text comes from the body, or
    // from a fixed fallback when the body is empty.
    const Case cases[] = {
        {200, R"({"access_token":"a","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"","refresh_token":"r","expires_in":1})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"r"})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", OAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":1,"account":"x"})",
         OAuthError::invalidTokenResponse()},
        {200, "not json", OAuthError::invalidTokenResponse()},
        {400, R"({"error":{"type":"invalid_grant","message":"Invalid code"}})",
         OAuthError::tokenRequestFailed(400, "Invalid code")},
        {503, "", OAuthError::tokenRequestFailed(503, "Unknown server error")},
    };
    for (const Case& c : cases) {
        auto scripted = std::make_shared<FakeUrlLoader>();
        scripted->route(claudeTokenEndpoint(), FakeUrlLoader::json(c.status, c.body));
        const ClaudeOAuthClient scriptedClient(scripted, [this] { return clock.now(); });
        EXPECT_EQ(oauthError([&] {
                      scriptedClient.exchangeCode({"c", "the-state", std::nullopt, std::nullopt}, kAttempt);
                  }),
                  c.expected)
            << c.body;
    }
}

TEST_F(ClaudeOAuthClientTest, TransportFailuresPassThroughUnchanged) {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::timedOut;
    loader->route(claudeTokenEndpoint(), reply);
    try {
        client.refresh(storedRecord());
        FAIL() << "no error";
    } catch (const UrlError& error) {
        // A timeout is not wrapped in an OAuthError, so callers can tell a network failure from a
        // refusal by the server.
        EXPECT_EQ(error.code(), UrlError::Code::timedOut);
    }
}

TEST_F(ClaudeOAuthClientTest, RefreshSendsTheRefreshGrant) {
    answer(200, R"({"access_token":"new-access","expires_in":28800})");
    const ClaudeCredentials record = client.refresh(storedRecord());

    // The answer carries no refresh token or identity, so only the access token and the expiry
    // change, the latter to 700000000 plus 28800 seconds.
    ClaudeCredentials expected = storedRecord();
    expected.accessToken = "new-access";
    expected.expiresAt = Date{700028800};
    EXPECT_EQ(record, expected);
    EXPECT_EQ(sentBody(), nlohmann::json::parse(std::string(R"({"client_id":")") + endpoints::kClaudeOAuthClientID +
                                                R"(","grant_type":"refresh_token","refresh_token":"old-refresh"})"));
}

TEST_F(ClaudeOAuthClientTest, RefreshTakesOnlyNonEmptyNewValues) {
    struct Case {
        std::string body;
        ClaudeCredentials expected;
    };
    const Date expiry{700000100};
    // Each field is merged by itself: an empty account uuid keeps acc-1 while the new address
    // beside it is taken, and a null organization name keeps Old Org next to the new org-2.
    const Case cases[] = {
        {R"({"access_token":"n","expires_in":100,"refresh_token":"new-refresh"})",
         {"n", "new-refresh", expiry, "acc-1", "old@example.com", "org-1", "Old Org"}},
        {R"({"access_token":"n","expires_in":100,"refresh_token":"","account":{}})",
         {"n", "old-refresh", expiry, "acc-1", "old@example.com", "org-1", "Old Org"}},
        {R"({"access_token":"n","expires_in":100,"account":{"uuid":"","email_address":"new@example.com"}})",
         {"n", "old-refresh", expiry, "acc-1", "new@example.com", "org-1", "Old Org"}},
        {R"({"access_token":"n","expires_in":100,"organization":{"uuid":"org-2","name":null}})",
         {"n", "old-refresh", expiry, "acc-1", "old@example.com", "org-2", "Old Org"}},
    };
    for (const Case& c : cases) {
        auto scripted = std::make_shared<FakeUrlLoader>();
        scripted->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, c.body));
        const ClaudeOAuthClient scriptedClient(scripted, [this] { return clock.now(); });
        EXPECT_EQ(scriptedClient.refresh(storedRecord()), c.expected) << c.body;
    }
}

TEST_F(ClaudeOAuthClientTest, RefreshRefusals) {
    ClaudeCredentials withoutRefresh = storedRecord();
    // Without a refresh token the call fails before anything is sent.
    withoutRefresh.refreshToken.clear();
    EXPECT_EQ(oauthError([&] { client.refresh(withoutRefresh); }), OAuthError::missingRefreshToken());
    EXPECT_TRUE(loader->requests().empty());

    answer(200, R"({"access_token":"","expires_in":100})");
    EXPECT_EQ(oauthError([&] { client.refresh(storedRecord()); }), OAuthError::invalidTokenResponse());
}

TEST(ClaudeOAuthClientErrorTextTest, PicksTheFirstStringCandidate) {
    testing::TestEnvironment environment;
    struct Case {
        std::string body;
        std::string text;
    };
    // A top-level message string comes first, then the error member, either as an object with a
    // message or as a string. Candidates of another type are skipped, so message 42 gives way to
    // err. Long texts are cut, here from 1000 to 240 characters.
    const Case cases[] = {
        {R"({"message":"top","error":"err"})", "top"},
        {R"({"error":{"message":"nested"}})", "nested"},
        {R"({"message":42,"error":"err"})", "err"},
        {R"({"error":{"message":5}})", "Unknown server error"},
        {R"({"error_description":"ignored here"})", "Unknown server error"},
        {R"(["message"])", "Unknown server error"},
        {"plain text", "Unknown server error"},
        {"", "Unknown server error"},
        {R"({"message":")" + std::string(1000, 'm') + R"("})", std::string(240, 'm')},
    };
    for (const Case& c : cases) EXPECT_EQ(ClaudeOAuthClient::errorMessage(c.body), c.text) << c.body;
}

}  // namespace
}  // namespace tallimo
