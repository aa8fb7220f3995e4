/*
 * Checks how a Cursor refresh token is renewed and how the result becomes a credential record,
 * with a fake loader and clock in place of the network and real time. A renewal posts to the key
 * exchange first and turns to the refresh grant when the exchange gives no usable answer. The
 * fixture folds a returned pair or a thrown error into one comparable Outcome and lists the
 * requests in order, so a case checks both result and path. The derived fixture puts
 * CursorOAuthClient on the same client and checks which fields come from the token and which from
 * fallbacks.
 */
#include "core/services/providers/cursor/CursorOAuthClient.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/services/providers/ServiceEndpoints.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

// Stays outside the unnamed namespace: googletest finds PrintTo through the namespace of the
// printed type, and that lookup does not enter unnamed namespaces.
[[maybe_unused]] static void PrintTo(const CursorTokenPair& pair, std::ostream* os) {
    *os << "CursorTokenPair(" << pair.accessToken << ", " << pair.refreshToken << ")";
}

namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;

// Both addresses must equal what CursorEndpoints::forHosts builds from the same host, because
// routes are set and requests are named by them.
const std::string kExchange = std::string(testing::kCursorTestApi) + "/auth/exchange_user_api_key";
const std::string kToken = std::string(testing::kCursorTestApi) + "/oauth/token";

// Holds no data, so two cooldowns compare equal whatever their retry times are.
struct Cooldown {
    bool operator==(const Cooldown&) const = default;
};
struct Transport {
    UrlError::Code code;
    bool operator==(const Transport&) const = default;
};
// What a renewal ended with.
using Outcome = std::variant<CursorTokenPair, CursorUsageError, Cooldown, Transport>;

// Found by googletest although it is in the unnamed namespace, because Cooldown and Transport are
// template arguments of the variant and bring their namespace into the lookup.
[[maybe_unused]] void PrintTo(const Outcome& outcome, std::ostream* os) {
    if (const auto* pair = std::get_if<CursorTokenPair>(&outcome)) return PrintTo(*pair, os);
    if (const auto* error = std::get_if<CursorUsageError>(&outcome)) return PrintTo(*error, os);
    *os << (std::holds_alternative<Cooldown>(outcome) ? "cooldown" : "transport error");
}

class CursorRenewalTest : public ::testing::Test {
protected:
    // The default token is the one that cases expect back when a reply brings no new refresh
    // token. An exception of another type is not caught here and fails the test.
    Outcome renew(const std::string& refreshToken = "old-refresh") {
        try {
            return client.refreshTokens(refreshToken);
        } catch (const CursorUsageError& error) {
            return error;
        } catch (const UsageRequestCooldownError&) {
            return Cooldown{};
        } catch (const UrlError& error) {
            return Transport{error.code()};
        }
    }
    // The requests sent, by endpoint: "exchange" or "grant".
    std::vector<std::string> sent() const {
        std::vector<std::string> names;
        for (const auto& request : loader->requests()) {
            // An address that is neither endpoint is kept in full, so a failed comparison shows
            // where the request went.
            names.push_back(request.url == kExchange ? "exchange" : request.url == kToken ? "grant" : request.url);
        }
        return names;
    }

    testing::TestEnvironment environment;
    // The clock and loader must stay declared above the client: members are initialised in
    // declaration order, and the client's initialiser uses both.
    FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    CursorUsageClient client{loader, 12, clock,
                             CursorEndpoints::forHosts(testing::kCursorTestWeb, testing::kCursorTestApi)};
};

FakeUrlLoader::Reply offline() {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::timedOut;
    return reply;
}

TEST_F(CursorRenewalTest, FallsBackFromTheKeyExchangeToTheRefreshGrant) {
    // Longer than the 240 characters the server error is expected to keep, so the 502 case shows
    // that the body is cut.
    const std::string longBody(1000, 'b');
    using Reply = FakeUrlLoader::Reply;
    struct Case {
        const char* name;
        Reply exchange;
        std::optional<Reply> grant;
        Outcome outcome;
        std::vector<std::string> requests;
    };
    const std::vector<std::string> exchangeOnly{"exchange"};
    const std::vector<std::string> both{"exchange", "grant"};
    // Routed even in cases that must stop at the exchange. A wrong fallback would then succeed
    // with the grant tokens and show up in both the outcome and the request list.
    const Reply grantOK =
        FakeUrlLoader::json(200, R"({"access_token":"grant-access","refresh_token":"grant-refresh"})");
    // An exchange reply with an access token ends the renewal. A 200 without a readable token, a
    // 404, 500 or 503, or status 0 leads on to the grant. A 401, 403, 429 or transport failure
    // stops at once. At the grant, 400 counts as unauthorized along with 401 and 403.
    const Case cases[] = {
        {"exchange gives both", FakeUrlLoader::json(200, R"({"accessToken":"new","refreshToken":"next"})"), grantOK,
         CursorTokenPair{"new", "next"}, exchangeOnly},
        {"exchange keeps the refresh token", FakeUrlLoader::json(201, R"({"access_token":"new"})"), grantOK,
         CursorTokenPair{"new", "old-refresh"}, exchangeOnly},
        {"exchange 200 empty object", FakeUrlLoader::json(200, "{}"), grantOK,
         CursorTokenPair{"grant-access", "grant-refresh"}, both},
        {"exchange 200 not JSON", FakeUrlLoader::json(200, "<html>"), grantOK,
         CursorTokenPair{"grant-access", "grant-refresh"}, both},
        {"exchange 401", FakeUrlLoader::json(401, "{}"), grantOK, CursorUsageError::unauthorized(), exchangeOnly},
        {"exchange 403", FakeUrlLoader::json(403, "{}"), grantOK, CursorUsageError::unauthorized(), exchangeOnly},
        {"exchange 404", FakeUrlLoader::json(404, ""), grantOK, CursorTokenPair{"grant-access", "grant-refresh"}, both},
        {"exchange 500", FakeUrlLoader::json(500, ""), grantOK, CursorTokenPair{"grant-access", "grant-refresh"}, both},
        {"exchange 503 bare", FakeUrlLoader::json(503, ""), grantOK, CursorTokenPair{"grant-access", "grant-refresh"},
         both},
        {"exchange no HTTP answer", Reply{.status = 0}, grantOK, CursorTokenPair{"grant-access", "grant-refresh"},
         both},
        {"exchange 429", FakeUrlLoader::json(429, ""), grantOK, Cooldown{}, exchangeOnly},
        {"exchange offline", offline(), grantOK, Transport{UrlError::Code::timedOut}, exchangeOnly},
        {"grant keeps the refresh token", FakeUrlLoader::json(404, ""),
         FakeUrlLoader::json(200, R"({"accessToken":"g"})"), CursorTokenPair{"g", "old-refresh"}, both},
        {"grant 400", FakeUrlLoader::json(404, ""), FakeUrlLoader::json(400, R"({"error":"invalid_grant"})"),
         CursorUsageError::unauthorized(), both},
        {"grant 401", FakeUrlLoader::json(404, ""), FakeUrlLoader::json(401, ""), CursorUsageError::unauthorized(),
         both},
        {"grant 403", FakeUrlLoader::json(404, ""), FakeUrlLoader::json(403, ""), CursorUsageError::unauthorized(),
         both},
        {"grant 502", FakeUrlLoader::json(404, ""), FakeUrlLoader::json(502, longBody),
         CursorUsageError::server(502, longBody.substr(0, 240)), both},
        {"grant 200 without tokens", FakeUrlLoader::json(404, ""), FakeUrlLoader::json(200, R"({"refresh_token":"r"})"),
         CursorUsageError::missingTokens(), both},
        {"grant 429", FakeUrlLoader::json(404, ""), FakeUrlLoader::json(429, ""), Cooldown{}, both},
        {"grant offline", FakeUrlLoader::json(404, ""), offline(), Transport{UrlError::Code::timedOut}, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loader = std::make_shared<FakeUrlLoader>();
        // The client must be rebuilt after the loader is replaced, or it would go on sending
        // through the previous case's loader. The endpoints are read from the old client before
        // the assignment.
        client = CursorUsageClient(loader, 12, clock, client.endpoints());
        loader->route(kExchange, c.exchange);
        if (c.grant) loader->route(kToken, *c.grant);
        EXPECT_EQ(renew(), c.outcome);
        EXPECT_EQ(sent(), c.requests);
        // One second more than the 300 seconds the login poll test expects after a 429.
        clock.advance(301);  // past any cooldown a case recorded
    }
}

TEST_F(CursorRenewalTest, AnEmptyRefreshTokenSendsNothing) {
    // The explicit Outcome is needed because a variant compares only with a variant of the same
    // type. No route is set, since the token is checked before the exchange is tried.
    EXPECT_EQ(renew(""), Outcome(CursorUsageError::missingRefreshToken()));
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(CursorRenewalTest, RequestsCarryTheRefreshTokenAsDescribed) {
    // The 500 makes the renewal go on to the grant, so one call yields both requests.
    loader->route(kExchange, FakeUrlLoader::json(500, ""));
    loader->route(kToken, FakeUrlLoader::json(200, R"({"accessToken":"a"})"));
    renew("the-refresh");

    const auto requests = loader->requests();
    // Must be an assertion that stops the test, because the next steps index both elements.
    ASSERT_EQ(requests.size(), 2u);
    const HttpRequest& exchange = requests[0];
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.timeoutSeconds, 12);
    EXPECT_EQ(exchange.body, "{}");
    // The headers are compared as a whole, so an extra one fails as well.
    EXPECT_EQ(exchange.headers, (HttpHeaders{{"Authorization", "Bearer the-refresh"},
                                             {"Content-Type", "application/json"},
                                             {"Accept", "application/json"}}));
    const HttpRequest& grant = requests[1];
    EXPECT_EQ(grant.method, "POST");
    EXPECT_EQ(grant.timeoutSeconds, 12);
    // No Authorization here: the grant carries the refresh token in its body, the exchange in this
    // header.
    EXPECT_EQ(grant.headers, (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    // Compared as parsed JSON, so the spacing of the body does not matter.
    EXPECT_EQ(parseJson(grant.body), (Json{{"grant_type", "refresh_token"},
                                           {"client_id", endpoints::kCursorOAuthClientID},
                                           {"refresh_token", "the-refresh"}}));
}

class CursorOAuthClientTest : public CursorRenewalTest {
protected:
    // Reads the fixture's fake clock on each call, which makes the one-hour default expiry exact.
    CursorOAuthClient oauth{client, [this] { return clock.now(); }};
};

TEST_F(CursorOAuthClientTest, RefreshBuildsTheRecordFromTheNewTokens) {
    // The reply has no refresh token, so the stored one must survive, while expiry and user come
    // from this token: "auth0|user_9" gives "user_9" in place of "user_1".
    const std::string access = testing::cursorUserToken(1800000000, "auth0|user_9");
    loader->route(kExchange, FakeUrlLoader::json(200, Json{{"accessToken", access}}.dump()));
    const CursorCredentials stored{"old-access", "old-refresh", Date{1}, "user_1"};

    EXPECT_EQ(oauth.refresh(stored), (CursorCredentials{access, "old-refresh", Date::fromUnix(1800000000), "user_9"}));
    EXPECT_EQ(loader->requests().at(0).header("Authorization"), "Bearer old-refresh");
}

TEST_F(CursorOAuthClientTest, AFailedRefreshPassesTheErrorOn) {
    loader->route(kExchange, FakeUrlLoader::json(401, ""));
    EXPECT_THROW(oauth.refresh({"a", "r", Date{1}, "u"}), CursorUsageError);
    // The empty refresh token throws before sending, so the count below stays at the one request
    // of the 401 call.
    EXPECT_THROW(oauth.refresh({"a", "", Date{1}, "u"}), CursorUsageError);
    EXPECT_EQ(loader->requests().size(), 1u);
}

TEST_F(CursorOAuthClientTest, MakeCredentialsFillsGapsFromThePreviousRecord) {
    const CursorCredentials previous{"old", "old-refresh", Date{5}, "old-user"};
    // The expiry used when the token has no readable one. The previous record's Date{5} is not
    // carried over, unlike its refresh token and user.
    const Date inAnHour = clock.now().adding(3600);
    struct Case {
        const char* name;
        std::string access;
        std::string refresh;
        std::optional<CursorCredentials> previous;
        CursorCredentials expected;
    };
    const std::string full = testing::cursorUserToken(1800000000, "auth0|new-user");
    // A subject without a "|" is taken whole, and an expiry written as text is still read.
    const std::string stringExp = testing::cursorToken(Json{{"exp", "1800000000"}, {"sub", "new-user"}});
    // Can be decoded but has neither expiry nor subject; the opaque text below is no token at all.
    // Both end in the same fallbacks.
    const std::string bare = testing::cursorToken(Json{{"iss", "x"}});
    const std::string opaque = "not-a-jwt";
    const Case cases[] = {
        {"all from the token", full, "r2", previous, {full, "r2", Date::fromUnix(1800000000), "new-user"}},
        {"exp as text", stringExp, "r2", std::nullopt, {stringExp, "r2", Date::fromUnix(1800000000), "new-user"}},
        {"no claims keep the previous", bare, "", previous, {bare, "old-refresh", inAnHour, "old-user"}},
        {"no claims and no previous", bare, "", std::nullopt, {bare, "", inAnHour, ""}},
        {"opaque token", opaque, "r2", previous, {opaque, "r2", inAnHour, "old-user"}},
    };
    for (const Case& c : cases) EXPECT_EQ(oauth.makeCredentials(c.access, c.refresh, c.previous), c.expected) << c.name;
}

}  // namespace
}  // namespace tallimo
