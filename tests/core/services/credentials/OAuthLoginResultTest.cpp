/*
 * Tests both ends of a browser sign-in: beginOAuthLogin() creates an attempt and the address to
 * open, and exchangeOAuthCode() turns the redirect's values plus that same attempt into an
 * OAuthLoginResult for the service. The fixture supplies the environment both calls take, with a
 * fake loader, a fixed clock and, on request, a scripted Antigravity client. Most tests hand in a
 * callback directly. The last one obtains it from a running LoopbackOAuthCallbackServer, which has
 * to be started before its port is known and waited on before the exchange.
 */
#include "core/services/credentials/OAuthLoginResult.h"

#include <gtest/gtest.h>

#include "core/platform/Crypto.h"
#include "core/services/credentials/LoopbackOAuthCallbackServer.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/claude/ClaudeOAuthClient.h"
#include "core/services/providers/codex/CodexOAuthClient.h"
#include "core/services/providers/grok/GrokOAuthClient.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeUrlLoader;

// Stands in for the Google sign-in client that the Antigravity service plugs in.
class ScriptedAntigravityClient final : public AntigravitySignInClient {
public:
    // The state is part of the address, so two attempts give two different addresses, which the
    // fresh-attempt test relies on.
    std::string authorizationURL(const OAuthAttempt& attempt) const override {
        return "https://accounts.example.invalid/auth?state=" + attempt.state;
    }
    AntigravityCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                        std::stop_token) const override {
        // Validation comes first, so a wrong state or a refused sign-in throws before any
        // credentials are returned. The asCancellation choice turns "access_denied" into a
        // cancelled callback instead of a failed authorization.
        validateOAuthCallback(callback, attempt, OAuthAccessDenied::asCancellation);
        return {"g-access", "g-refresh", Date{10}, "me@example.com"};
    }
};

class OAuthLoginResultTest : public ::testing::Test {
protected:
    testing::TestEnvironment testEnvironment;
    // Expiry times are counted from this instant: a token reply with "expires_in":100 yields
    // Date{700000100}.
    testing::FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // Filled in by the factory below each time a client is made; 0 means that none has been made
    // yet.
    double antigravityTimeout = 0;

    // The lambdas capture the fixture, so the returned environment must not be used after the test
    // ends. Without the flag the Antigravity factory stays unset, which is the condition
    // AntigravityWithoutItsClientFailsClearly needs.
    OAuthLoginEnvironment environment(bool withAntigravity = false) {
        OAuthLoginEnvironment result;
        result.session = loader;
        result.now = [this] { return clock.now(); };
        if (withAntigravity) {
            result.makeAntigravityClient = [this](std::shared_ptr<UrlLoader>, std::function<Date()>, double timeout) {
                antigravityTimeout = timeout;
                return std::make_unique<ScriptedAntigravityClient>();
            };
        }
        return result;
    }
};

TEST_F(OAuthLoginResultTest, EachSignInGetsAFreshAttemptAndItsServicesAddress) {
    const auto now = [this] { return clock.now(); };
    struct Case {
        UsageProvider provider;
        // Takes the attempt as an argument because state and verifier are new on each sign-in; the
        // expected address can only be worked out after beginOAuthLogin() has returned.
        std::function<std::string(const OAuthAttempt&)> expectedURL;
    };
    const Case cases[] = {
        {UsageProvider::codex,
         [&](const OAuthAttempt& a) { return CodexOAuthClient(loader, now).authorizationURL(a); }},
        {UsageProvider::claude,
         [&](const OAuthAttempt& a) { return ClaudeOAuthClient(loader, now).authorizationURL(a); }},
        {UsageProvider::grok, [&](const OAuthAttempt& a) { return GrokOAuthClient(loader, now).authorizationURL(a); }},
        {UsageProvider::antigravity,
         [](const OAuthAttempt& a) { return ScriptedAntigravityClient().authorizationURL(a); }},
    };
    for (const Case& c : cases) {
        const OAuthLoginStart first = beginOAuthLogin(c.provider, environment(true));
        const OAuthLoginStart second = beginOAuthLogin(c.provider, environment(true));
        EXPECT_EQ(first.authorizationURL, c.expectedURL(first.attempt));
        // The challenge has to be derived from the verifier of the same attempt, otherwise the
        // service could not match the later exchange to this sign-in.
        EXPECT_EQ(first.attempt.codeChallenge, pkceChallenge(first.attempt.codeVerifier));
        EXPECT_NE(first.attempt.state, second.attempt.state);
        EXPECT_NE(first.attempt.codeVerifier, second.attempt.codeVerifier);
        EXPECT_NE(first.authorizationURL, second.authorizationURL);
    }
    // Starting a sign-in only computes values; the loader is not contacted for any of the four
    // services.
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(OAuthLoginResultTest, ServicesWithoutABrowserSignInAreRefused) {
    EXPECT_THROW(beginOAuthLogin(UsageProvider::kimi, environment()), std::invalid_argument);
    // The callback and attempt are blank, yet the outcome is invalid_argument and not an
    // OAuthError, so the unsupported service decides the result.
    EXPECT_THROW(exchangeOAuthCode({}, OAuthAttempt{}, UsageProvider::glm, {}, environment()), std::invalid_argument);
}

TEST_F(OAuthLoginResultTest, AntigravityWithoutItsClientFailsClearly) {
    // The same gap shows up differently at each end: starting reports an invalid authorization
    // address, while exchanging reports a failed authorization.
    EXPECT_EQ(testing::caught<OAuthError>([&] { beginOAuthLogin(UsageProvider::antigravity, environment()); }),
              OAuthError::invalidAuthorizationURL());
    const auto error = testing::caught<OAuthError>([&] {
        // The callback's state "s" equals the attempt's, so a state mismatch cannot be the reason
        // for the failure.
        exchangeOAuthCode({"c", "s", std::nullopt, std::nullopt}, {"s", "v", "c"}, UsageProvider::antigravity, {},
                          environment());
    });
    ASSERT_TRUE(error);
    // Only the kind is compared, which leaves the message text free to change.
    EXPECT_EQ(error->kind(), OAuthError::Case::authorizationFailed);
}

TEST_F(OAuthLoginResultTest, AntigravityExchangeGoesThroughThePluggedClient) {
    const OAuthAttempt attempt{"s", "v", "c"};
    const OAuthLoginResult result = exchangeOAuthCode({"code", "s", std::nullopt, std::nullopt}, attempt,
                                                      UsageProvider::antigravity, {}, environment(true));
    EXPECT_EQ(result.provider(), UsageProvider::antigravity);
    EXPECT_EQ(result, (OAuthLoginResult{AntigravityCredentials{"g-access", "g-refresh", Date{10}, "me@example.com"}}));
    // The value starts at 0, so 20 shows both that the factory was called and which timeout the
    // exchange passed to it.
    EXPECT_EQ(antigravityTimeout, 20);

    // The state matches here, so the refusal itself is what gets reported, as a cancellation.
    // Codex reports the same "access_denied" as a failed authorization in the next test.
    EXPECT_EQ(testing::caught<OAuthError>([&] {
                  exchangeOAuthCode({std::nullopt, "s", "access_denied", std::nullopt}, attempt,
                                    UsageProvider::antigravity, {}, environment(true));
              }),
              OAuthError::callbackCancelled());
}

TEST_F(OAuthLoginResultTest, RefusedRedirectsSendNoRequest) {
    const OAuthAttempt attempt{"the-state", "v", "c"};
    // A code is present, but the state belongs to another attempt, and that alone stops the
    // exchange.
    EXPECT_EQ(testing::caught<OAuthError>([&] {
                  exchangeOAuthCode({"code", "another-state", std::nullopt, std::nullopt}, attempt, UsageProvider::grok,
                                    {}, environment());
              }),
              OAuthError::stateMismatch());
    EXPECT_EQ(testing::caught<OAuthError>([&] {
                  exchangeOAuthCode({std::nullopt, "the-state", "access_denied", std::nullopt}, attempt,
                                    UsageProvider::codex, {}, environment());
              }),
              OAuthError::authorizationFailed("access_denied"));
    // Both refusals happen before the token endpoint is contacted, so the code never leaves the
    // program.
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(OAuthLoginResultTest, TokenErrorsPropagateUnchanged) {
    // Both the HTTP status and the "error" field of the body have to reach the caller inside the
    // OAuthError.
    loader->route(claudeTokenEndpoint(), FakeUrlLoader::json(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(testing::caught<OAuthError>([&] {
                  exchangeOAuthCode({"code", "s", std::nullopt, std::nullopt}, {"s", "v", "c"}, UsageProvider::claude,
                                    {}, environment());
              }),
              OAuthError::tokenRequestFailed(400, "invalid_grant"));
}

// The whole road of a browser sign-in: the browser's redirect reaches the real listener over a
// real socket, and the code goes to the (scripted) token endpoint of the service.
TEST_F(OAuthLoginResultTest, RedirectThroughTheListenerYieldsTheServicesRecord) {
    // The id_token consists of three parts joined by dots, and the middle one is base64url-encoded
    // JSON. The email expected in the Codex record comes from there, as the rest of the reply does
    // not mention it.
    loader->route(codexTokenEndpoint(), FakeUrlLoader::json(200, R"({"access_token":"codex-access",
        "refresh_token":"codex-refresh","id_token":"a.)" + base64UrlEncode(R"({"email":"c@example.com"})") +
                                                                     R"(.s","expires_in":100})"));
    loader->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, R"({"access_token":"claude-access",
        "refresh_token":"claude-refresh","expires_in":100,"account":{"uuid":"acc","email_address":"a@example.com"}})"));
    loader->route(grokTokenEndpoint(), FakeUrlLoader::json(200, R"({"access_token":"grok-access",
        "refresh_token":"grok-refresh","expires_in":100})"));
    // Grok's token reply carries no identity, so the user id and email in its record come from
    // this second endpoint.
    loader->route(endpoints::kGrokUserInfoURL, FakeUrlLoader::json(200, R"({"sub":"g-user","email":"g@example.com"})"));

    // The redirect needs a loader that opens real connections; the fake one stays reserved for the
    // services' endpoints.
    const std::shared_ptr<UrlLoader> browser = makeCurlUrlLoader();
    for (const UsageProvider provider : {UsageProvider::codex, UsageProvider::claude, UsageProvider::grok}) {
        SCOPED_TRACE(std::string(rawValue(provider)));
        const OAuthLoginStart start = beginOAuthLogin(provider, environment());
        const auto endpoint = *LoopbackOAuthCallbackServer::endpoint(provider);
        // Port 0 lets the system choose a free port, so the test does not collide with a listener
        // already running. The actual number is available from port() after start().
        LoopbackOAuthCallbackServer server(0, std::string(endpoint.callbackPath),
                                           LoopbackOAuthCallbackServer::optionsFor(endpoint, start.attempt));
        server.start();

        // The browser goes where the service's redirect address says ("localhost" may be [::1]).
        HttpRequest redirect;
        redirect.url = std::string("http://") + (endpoint.localhost ? "localhost" : "127.0.0.1") + ":" +
                       std::to_string(server.port()) + server.callbackPath() +
                       "?code=the%2Bcode&state=" + start.attempt.state;
        redirect.timeoutSeconds = 10;
        // This returns before waitForCallback() is called, so the server has to answer the browser
        // on its own and keep the callback until someone asks for it.
        const HttpResponse page = browser->send(redirect);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<title>Account connected</title>"), std::string::npos);

        const OAuthCallback callback = server.waitForCallback(LoopbackOAuthCallbackServer::kCallbackTimeoutSeconds);
        server.cancel(OAuthError::callbackCancelled());
        // The redirect carried "the%2Bcode", and the listener hands over the decoded form.
        EXPECT_EQ(callback.code, "the+code");

        // The loader is shared by all three rounds. Clearing it here makes request 0 below the
        // token request of the current service.
        loader->clearRequests();
        const OAuthLoginResult result = exchangeOAuthCode(callback, start.attempt, provider, {}, environment());
        EXPECT_EQ(result.provider(), provider);
        const std::string sentBody = loader->requests().at(0).body;
        // Claude receives JSON, where "+" stands as it is. The other two receive form data, where
        // a bare "+" would mean a space, so it must be sent as "%2B". The "&" on both sides of the
        // search text pins the whole value, so a doubly escaped "%252B" would not match.
        if (provider == UsageProvider::claude) {
            EXPECT_EQ(nlohmann::json::parse(sentBody)["code"], "the+code");
        } else {
            EXPECT_NE(sentBody.find("&code=the%2Bcode&"), std::string::npos) << sentBody;
        }

        // The variant holds one service's record, so one branch runs per round; the provider check
        // above ensures it is the right one.
        if (const auto* codex = std::get_if<CodexCredentials>(&result.credentials)) {
            EXPECT_EQ(codex->accessToken, "codex-access");
            EXPECT_EQ(codex->email, "c@example.com");
            EXPECT_EQ(codex->expiresAt, Date{700000100});
        } else if (const auto* claude = std::get_if<ClaudeCredentials>(&result.credentials)) {
            EXPECT_EQ(*claude, (ClaudeCredentials{"claude-access", "claude-refresh", Date{700000100}, "acc",
                                                  "a@example.com", "", ""}));
        } else if (const auto* grok = std::get_if<GrokCredentials>(&result.credentials)) {
            EXPECT_EQ(*grok, (GrokCredentials{"grok-access", "grok-refresh", Date{700000100}, "g-user", "g@example.com",
                                              "", "", "", ""}));
        }
    }
}

}  // namespace
}  // namespace tallimo
