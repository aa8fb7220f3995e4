/*
 * Drives AntigravityTokenClient against a fake loader and a fake clock, through the whole life of
 * a Google sign-in: building the browser address, judging the redirect, trading the code for
 * tokens, and renewing them later. An exchange runs in a fixed order that the tests rely on: the
 * redirect is checked first, then come the token request, the address lookup and a quota request
 * that proves the token. A failure ends the chain, except in the address lookup, which may fail
 * without harm. The tests read the recorded requests to see how far a call got.
 */
#include "core/services/providers/antigravity/AntigravityTokenClient.h"

#include <ostream>

#include <gtest/gtest.h>

#include "core/platform/Preferences.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/antigravity/AntigravityUsageService.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeUrlLoader;
using Client = AntigravityTokenClient;

const Date kNow{700000000};
const char* kSecret = "test-client-secret";

class AntigravityTokenClientTest : public ::testing::Test {
protected:
    // Declared first so that it is set up before the other members and torn down after them.
    testing::TestEnvironment environment;
    testing::FakeClock clock{kNow};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // Has to follow loader and clock, which its initializer uses. The lambda reads the clock at
    // each call, so expiry dates follow the fake time, and 20 is the timeout in seconds that the
    // token request is later checked for.
    Client client{loader, 20, [this] { return clock.now(); }, kSecret, clock};
    const OAuthAttempt attempt{"the-state", "the-verifier", "the-challenge"};
    // The address of the proving request, on the first of the service's hosts.
    const std::string quotaURL =
        AntigravityUsageService::cloudCodeBaseURLs().at(0) + "/" + AntigravityUsageService::kQuotaMethod;

    // Bound to POST, so a token request sent with another method would not get this answer.
    void answerToken(FakeUrlLoader::Reply reply) { loader->route(Client::tokenEndpoint(), std::move(reply), "POST"); }
    void answerUserInfo(FakeUrlLoader::Reply reply) { loader->route(Client::userInfoEndpoint(), std::move(reply)); }
    // A success needs a readable summary, for which an empty group list is enough. For other
    // statuses the status alone decides.
    void answerQuota(int status) {
        loader->route(quotaURL, FakeUrlLoader::json(status, status == 200 ? R"({"groups":[]})" : "{}"));
    }
    // The state equals the one in attempt, so these redirects pass the state check and a test can
    // vary just the code.
    OAuthCallback redirect(std::string code = "the-code") const { return {std::move(code), "the-state", {}, {}}; }
    std::vector<HttpRequest> tokenRequests() const { return loader->requestsTo(Client::tokenEndpoint()); }
};

TEST_F(AntigravityTokenClientTest, SignInAddressCarriesNineItemsInOrder) {
    // Compared as one string, so order counts as well as content. The redirect address keeps its
    // colons and slashes here, while the form body of the token request escapes them; the two
    // spellings are not interchangeable in these tests.
    EXPECT_EQ(client.authorizationURL(attempt),
              Client::authorizationEndpoint() + "?client_id=" + percentEncodeQueryComponent(Client::clientID()) +
                  "&response_type=code&redirect_uri=http://127.0.0.1:51121/oauth-callback&scope=" +
                  percentEncodeQueryComponent(Client::scope()) +
                  "&access_type=offline&prompt=select_account%20consent&state=the-state"
                  "&code_challenge=the-challenge&code_challenge_method=S256");
    EXPECT_EQ(Client::scope(),
              std::string(endpoints::kGoogleCloudPlatformScope) + " " + endpoints::kGoogleUserInfoEmailScope);
    EXPECT_EQ(Client::redirectURL(), "http://127.0.0.1:51121/oauth-callback");
}

TEST(AntigravityFormBodyTest, SortsByNameAndKeepsOnlyUnreservedCharacters) {
    // A space becomes %20 and not a plus sign, and a real plus becomes %2B, since form decoders
    // read a bare plus as a space: the code 4/0Ab+c has to leave as 4%2F0Ab%2Bc. Text beyond ASCII
    // is escaped byte by byte, so the two bytes of é give %C3%A9.
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{}, ""},
        {{{"refresh_token", "r"}, {"grant_type", "refresh_token"}, {"client_secret", "s"}, {"client_id", "c"}},
         "client_id=c&client_secret=s&grant_type=refresh_token&refresh_token=r"},
        {{{"redirect_uri", "http://127.0.0.1:51121/oauth-callback"},
          {"grant_type", "authorization_code"},
          {"code_verifier", "v"},
          {"code", "4/0Ab+c"},
          {"client_secret", "s"},
          {"client_id", "c"}},
         "client_id=c&client_secret=s&code=4%2F0Ab%2Bc&code_verifier=v&grant_type=authorization_code"
         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51121%2Foauth-callback"},
        {{{"a b", "x y&z=1"}, {"unreserved", "AZaz09-._~"}, {"utf8", "\xC3\xA9"}},
         "a%20b=x%20y%26z%3D1&unreserved=AZaz09-._~&utf8=%C3%A9"},
    };
    for (const auto& [fields, expected] : cases) EXPECT_EQ(Client::formBody(fields), expected);
}

TEST_F(AntigravityTokenClientTest, RefusedOrForeignRedirectsEndBeforeAnyRequest) {
    struct Case {
        const char* name;
        OAuthCallback callback;
        OAuthError expected;
    };
    // The rows fix which finding wins. A refusal by the user is a cancel whatever its description
    // says, other errors show their description and fall back to the error code when it is empty,
    // and a state that is foreign or absent is reported even when a usable code came along.
    const Case cases[] = {
        {"access denied is a cancel",
         {std::nullopt, "the-state", "access_denied", "The user said no"},
         OAuthError::callbackCancelled()},
        {"another error without description",
         {std::nullopt, "the-state", "invalid_scope", ""},
         OAuthError::authorizationFailed("invalid_scope")},
        {"another error with description",
         {std::nullopt, "the-state", "server_error", "Try later"},
         OAuthError::authorizationFailed("Try later")},
        {"foreign state wins over a valid code",
         {"the-code", "other-state", std::nullopt, std::nullopt},
         OAuthError::stateMismatch()},
        {"missing state", {"the-code", std::nullopt, std::nullopt, std::nullopt}, OAuthError::stateMismatch()},
        {"empty code", {"", "the-state", std::nullopt, std::nullopt}, OAuthError::invalidCallback()},
        {"missing code", {std::nullopt, "the-state", std::nullopt, std::nullopt}, OAuthError::invalidCallback()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::caught<OAuthError>([&] { client.exchangeCode(c.callback, attempt, {}); }), c.expected)
            << c.name;
    }
    // The loader is shared by all rows and never cleared, so this covers every one of them.
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(AntigravityTokenClientTest, ExchangeReadsTokensAndAddressAndProvesTheToken) {
    // A lifetime of 1800 differs from the default, which shows that the reply's own number is
    // used.
    answerToken(
        FakeUrlLoader::json(200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":1800})"));
    // The surrounding white space has to go, while the capital letters stay as they are.
    answerUserInfo(FakeUrlLoader::json(200, R"({"email":" Me@Example.com\n","id":"1"})"));
    answerQuota(200);

    EXPECT_EQ(client.exchangeCode(redirect("4/0A+b"), attempt, {}),
              (AntigravityCredentials{"new-access", "new-refresh", kNow.adding(1800), "Me@Example.com"}));

    const auto token = tokenRequests();
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].method, "POST");
    EXPECT_EQ(token[0].timeoutSeconds, 20);
    EXPECT_EQ(token[0].headers,
              (HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}));
    // formBody turns the id into "x=" plus its escaped form, and substr(2) drops the "x=" again.
    // That leaves the escaped id without repeating the escaping here.
    EXPECT_EQ(token[0].body, "client_id=" + Client::formBody({{"x", Client::clientID()}}).substr(2) +
                                 "&client_secret=test-client-secret&code=4%2F0A%2Bb&code_verifier=the-verifier"
                                 "&grant_type=authorization_code"
                                 "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51121%2Foauth-callback");

    const auto userInfo = loader->requestsTo(Client::userInfoEndpoint());
    ASSERT_EQ(userInfo.size(), 1u);
    EXPECT_EQ(userInfo[0].method, "GET");
    EXPECT_EQ(userInfo[0].header("Authorization"), "Bearer new-access");
    const auto quota = loader->requestsTo(quotaURL);
    ASSERT_EQ(quota.size(), 1u);
    // The proof must use the token just received, or it would prove nothing about it.
    EXPECT_EQ(quota[0].header("Authorization"), "Bearer new-access");
}

TEST_F(AntigravityTokenClientTest, ExchangeWithoutRefreshTokenFails) {
    // The later answers are ready, so the missing refresh token is the one thing that can fail the
    // exchange.
    answerUserInfo(FakeUrlLoader::json(200, R"({"email":"me@example.com"})"));
    answerQuota(200);
    for (const char* body : {R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":""})"}) {
        answerToken(FakeUrlLoader::json(200, body));
        EXPECT_EQ(testing::caught<AntigravityError>([&] { client.exchangeCode(redirect(), attempt, {}); }),
                  AntigravityError(AntigravityError::Case::invalidResponse))
            << body;
    }
    // The check comes right after the token reply. Neither the address lookup nor the proof is
    // sent for a pair that could not be renewed later.
    EXPECT_TRUE(loader->requestsTo(Client::userInfoEndpoint()).empty());
    EXPECT_TRUE(loader->requestsTo(quotaURL).empty());
}

TEST_F(AntigravityTokenClientTest, AnyUserInfoFailureLeavesTheAddressEmpty) {
    answerToken(FakeUrlLoader::json(200, R"({"access_token":"a","refresh_token":"r"})"));
    answerQuota(200);
    FakeUrlLoader::Reply unreachable;
    unreachable.transportError = UrlError::Code::timedOut;
    // The 401 row carries a perfectly good address that must still be ignored, so the status is
    // judged before the content. The last row gives no answer at all.
    const FakeUrlLoader::Reply replies[] = {
        FakeUrlLoader::json(204, ""),
        FakeUrlLoader::json(200, R"({"id":"1"})"),
        FakeUrlLoader::json(200, R"({"email":null})"),
        FakeUrlLoader::json(200, R"({"email":5})"),
        FakeUrlLoader::json(200, "<html>"),
        FakeUrlLoader::json(401, R"({"email":"me@example.com"})"),
        unreachable,
    };
    for (const auto& reply : replies) {
        answerUserInfo(reply);
        // The address is a label and not a condition of the sign-in: both tokens are kept, the
        // email is left empty, and the expiry uses the default lifetime because the token reply
        // names none.
        EXPECT_EQ(client.exchangeCode(redirect(), attempt, {}),
                  (AntigravityCredentials{"a", "r", kNow.adding(Client::kDefaultLifetimeSeconds), ""}))
            << reply.status << " " << reply.body;
    }
}

TEST_F(AntigravityTokenClientTest, AFailingProofFailsTheSignIn) {
    answerToken(FakeUrlLoader::json(200, R"({"access_token":"a","refresh_token":"r"})"));
    answerUserInfo(FakeUrlLoader::json(200, R"({"email":"me@example.com"})"));
    // Tokens and address are fine here, so the refusal can come only from the proof. It surfaces
    // as forbidden and the caller gets no credentials.
    answerQuota(403);
    EXPECT_EQ(testing::caught<AntigravityError>([&] { client.exchangeCode(redirect(), attempt, {}); }),
              AntigravityError(AntigravityError::Case::forbidden));
}

TEST_F(AntigravityTokenClientTest, TokenAnswersAreJudgedByStatusAndContent) {
    using C = AntigravityError::Case;
    struct Case {
        int status;
        const char* body;
        std::optional<AntigravityError> expected;  // none: accepted
    };
    // An absent expires_in is fine, but one that is present must be a number above zero, so the
    // text "3600" is refused. A null refresh_token counts as absent, whereas a number is an error.
    // Among the statuses, 400, 401 and 403 mean that the grant was turned down, and the other
    // failures keep their number.
    const Case cases[] = {
        {200, R"({"access_token":"a","expires_in":60})", std::nullopt},
        {201, R"({"access_token":"a","refresh_token":null})", std::nullopt},
        {200, R"({"access_token":"a","expires_in":0})", AntigravityError(C::invalidResponse)},
        {200, R"({"access_token":"a","expires_in":-5})", AntigravityError(C::invalidResponse)},
        {200, R"({"access_token":"a","expires_in":"3600"})", AntigravityError(C::invalidResponse)},
        {200, R"({"access_token":""})", AntigravityError(C::invalidResponse)},
        {200, R"({"refresh_token":"r"})", AntigravityError(C::invalidResponse)},
        {200, R"({"access_token":"a","refresh_token":7})", AntigravityError(C::invalidResponse)},
        {200, "not json", AntigravityError(C::invalidResponse)},
        {400, R"({"error":"invalid_grant"})", AntigravityError(C::unauthorized)},
        {401, "{}", AntigravityError(C::unauthorized)},
        {403, "{}", AntigravityError(C::unauthorized)},
        {408, "{}", AntigravityError::server(408)},
        {429, "{}", AntigravityError::server(429)},
        {302, "", AntigravityError::server(302)},
        {500, "{}", AntigravityError::server(500)},
    };
    for (const Case& c : cases) {
        answerToken(FakeUrlLoader::json(c.status, c.body));
        // Calls the shared request step directly, because exchangeCode would add its own demand
        // for a refresh token and fail rows that are accepted here.
        const auto error = testing::caught<AntigravityError>([&] { client.postForm({{"grant_type", "x"}}); });
        EXPECT_EQ(error, c.expected) << c.status << " " << c.body;
    }
    FakeUrlLoader::Reply unreachable;
    unreachable.transportError = UrlError::Code::timedOut;
    answerToken(unreachable);
    // A transport failure keeps its own type, so callers can tell an unreachable server from a
    // refusal.
    EXPECT_EQ(testing::caught<UrlError>([&] { client.postForm({}); })->code(), UrlError::Code::timedOut);
}

TEST_F(AntigravityTokenClientTest, RenewalKeepsWhatTheReplyLeavesOut) {
    // Already expired, which shows that the new expiry counts from the clock and not from the
    // stored date.
    const AntigravityCredentials stored{"old", "stored-refresh", kNow.adding(-5), "me@example.com"};
    struct Case {
        const char* body;
        AntigravityCredentials expected;
    };
    // A missing or empty refresh token in the reply keeps the stored one; a new one replaces it.
    // The address comes from the stored record in every row, since no lookup is made.
    const Case cases[] = {
        {R"({"access_token":"a1"})", {"a1", "stored-refresh", kNow.adding(3600), "me@example.com"}},
        {R"({"access_token":"a2","refresh_token":"","expires_in":120})",
         {"a2", "stored-refresh", kNow.adding(120), "me@example.com"}},
        {R"({"access_token":"a3","refresh_token":"rotated","expires_in":7200.5})",
         {"a3", "rotated", kNow.adding(7200.5), "me@example.com"}},
    };
    for (const Case& c : cases) {
        answerToken(FakeUrlLoader::json(200, c.body));
        // Each row starts from the same stored record, so the rotated token of the last row never
        // becomes an input.
        EXPECT_EQ(client.refresh(stored), c.expected) << c.body;
    }
    // The last reply delivered "rotated", yet the request that fetched it still had to present the
    // stored token.
    EXPECT_EQ(tokenRequests().back().body, "client_id=" + Client::formBody({{"x", Client::clientID()}}).substr(2) +
                                               "&client_secret=test-client-secret&grant_type=refresh_token"
                                               "&refresh_token=stored-refresh");

    // Drops the three renewals above, so the check for silence below sees just the next call.
    loader->clearRequests();
    EXPECT_EQ(testing::caught<AntigravityError>([&] {
                  // Without a refresh token there is nothing to renew with, so the call ends as
                  // not signed in before it reaches the network.
                  client.refresh({"old", "", kNow, ""});
              }),
              AntigravityError(AntigravityError::Case::notSignedIn));
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(AntigravityTokenClientTest, ClientSecretComesFromTheSettingWithTheBuiltInDefault) {
    const auto preferences = PreferencesSuite::standard();
    ASSERT_TRUE(preferences);
    // Relies on the test environment starting without a stored secret.
    EXPECT_EQ(Client::configuredClientSecret(), endpoints::kAntigravityDefaultOAuthClientSecret);
    ASSERT_TRUE(preferences->setString(Client::kClientSecretPreferenceKey, ""));
    // An empty setting counts as unset. Sending it as it stands would put an empty client_secret
    // into the form.
    EXPECT_EQ(Client::configuredClientSecret(), endpoints::kAntigravityDefaultOAuthClientSecret);
    ASSERT_TRUE(preferences->setString(Client::kClientSecretPreferenceKey, "configured-secret"));
    // The setting is read at each call, so a change applies to the next client without a restart.
    EXPECT_EQ(Client::configuredClientSecret(), "configured-secret");
}

}  // namespace
}  // namespace tallimo
