/*
 * Runs whole usage fetches against a fake loader and checks both the combined result and the exact
 * order of the requests behind it. The usage request goes first and can end the fetch; its answer
 * and the plan name then decide whether the plan numbers, the summary route or the request numbers
 * give the result, and credits are read last. The fixture routes usable answers for the shared
 * pages, and a test adds or replaces routes before it fetches. The last tests cover the bot quota,
 * first alone and then running beside the usage, where cancellation has to reach both requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>

#include "core/services/providers/cursor/CursorUsageClient.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using Reply = FakeUrlLoader::Reply;

// These strings are initialised in the order they are written, so the two hosts have to stand
// before the addresses built from them. Addresses under kApi are called with a bearer token, those
// under kWeb with a session cookie.
const std::string kApi = testing::kCursorTestApi;
const std::string kWeb = testing::kCursorTestWeb;
const std::string kUsage = kApi + "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
const std::string kPlan = kApi + "/aiserver.v1.DashboardService/GetPlanInfo";
const std::string kGrants = kApi + "/aiserver.v1.DashboardService/GetCreditGrantsBalance";
const std::string kSummary = kWeb + "/api/usage-summary";
const std::string kRequests = kWeb + "/api/usage";
const std::string kBalance = kWeb + "/api/auth/stripe";
const std::string kBot = kWeb + "/api/dashboard/get-sand-usage-status";

// The short name of a request's endpoint (the summary page is checked before its prefix "/api/usage").
std::string nameOf(const HttpRequest& request) {
    const std::pair<const std::string*, const char*> names[] = {
        {&kUsage, "usage"},       {&kPlan, "plan"},       {&kGrants, "grants"}, {&kSummary, "summary"},
        {&kRequests, "requests"}, {&kBalance, "balance"}, {&kBot, "bot"},
    };
    for (const auto& [url, name] : names) {
        // An address matches whole or up to a question mark, so the request-usage page is still
        // recognised with its user parameter.
        if (request.url == *url || request.url.starts_with(*url + "?")) return name;
    }
    // An unknown address comes back in full, so it can be read in a failed comparison.
    return request.url;
}

// The loader throws a UrlError for this reply instead of returning a response.
Reply offline() {
    Reply reply;
    reply.transportError = UrlError::Code::networkConnectionLost;
    return reply;
}

// The client trims and capitalises the name, so "pro" here is expected as "Pro" in the result.
Reply planInfo(const std::string& plan) {
    return FakeUrlLoader::json(200, Json{{"planInfo", {{"planName", plan}}}}.dump());
}

class CursorFetchTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so it can use the loader although that is
    // declared further down.
    CursorFetchTest() { routeDefaults(); }
    // The pages every route may read, with usable answers.
    void routeDefaults() {
        // Credits: 300 cents of grants left plus 125 of customer credit.
        loader->route(kGrants,
                      FakeUrlLoader::json(200, R"({"hasCreditGrants":true,"totalCents":500,"usedCents":200})"));
        // A negative balance is money in the customer's favour. Grants leave 500 - 200 = 300
        // cents, and 300 + 125 = 425 cents is the 4.25 dollars expected below.
        loader->route(kBalance, FakeUrlLoader::json(200, R"({"customerBalance":-125})"));
        // The 55 percent here differs from the 20 percent that follow from the request numbers, so
        // an expected 20 shows that the request numbers take precedence.
        loader->route(kSummary, FakeUrlLoader::json(200, R"({"individualUsage":{"plan":{"totalPercentUsed":55}}})"));
        loader->route(kRequests, FakeUrlLoader::json(200, R"({"gpt-4":{"maxRequestUsage":500,"numRequests":100}})"));
    }
    // Keeps the order in which the loader recorded the requests, so a comparison checks their
    // order as well as their number.
    std::vector<std::string> sent() const {
        std::vector<std::string> names;
        for (const auto& request : loader->requests()) names.push_back(nameOf(request));
        return names;
    }
    // Turns a CursorUsageError into a value, so results and errors can be compared in one table.
    // Other exceptions pass through; the tests for cooldowns and transport failures call the
    // client directly.
    std::variant<CursorUsageResponse, CursorUsageError> fetch(bool includeCredits = true,
                                                              const std::string& token = testing::cursorUserToken()) {
        try {
            return client.fetchUsage(token, includeCredits);
        } catch (const CursorUsageError& error) {
            return error;
        }
    }

    testing::TestEnvironment environment;
    FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    CursorUsageClient client{loader, 12, clock, CursorEndpoints::forHosts(kWeb, kApi)};
};

TEST_F(CursorFetchTest, ChoosesTheRouteAndSendsItsRequestsInOrder) {
    CursorUsageResponse planRoute;
    planRoute.planName = "Pro";
    planRoute.usedPercent = 30;
    planRoute.creditsRemainingDollars = 4.25;
    CursorUsageResponse summaryRoute;
    summaryRoute.planName = "Enterprise";
    summaryRoute.requestsUsed = 100;
    summaryRoute.requestsLimit = 500;
    // 100 of 500 requests.
    summaryRoute.usedPercent = 20;
    summaryRoute.creditsRemainingDollars = 4.25;
    // No credits here: this route stops after the request-usage page, so grants and balance are
    // not asked for even though the fetch includes credits.
    CursorUsageResponse requestRoute;
    requestRoute.planName = "Pro";
    requestRoute.requestsUsed = 100;
    requestRoute.requestsLimit = 500;
    requestRoute.usedPercent = 20;

    struct Case {
        const char* name;
        std::string usage;
        Reply plan;
        std::variant<CursorUsageResponse, CursorUsageError> result;
        std::vector<std::string> requests;
        std::optional<Reply> requestUsage = std::nullopt;  // replaces the request-usage page
        std::optional<Reply> summary = std::nullopt;       // replaces the usage-summary page
    };
    // A limit in planUsage leads to the plan numbers. Without one, an Enterprise or Team plan, a
    // pooled limit, or an answer with neither plan name nor plan usage leads to the summary route.
    // The Pro plan with an empty planUsage has only its request numbers left, and without those
    // the fetch fails. A disabled subscription ends the fetch even if a limit is present, but only
    // after the plan request went out.
    const Case cases[] = {
        {"plan numbers",
         R"({"planUsage":{"limit":2000,"totalPercentUsed":30}})",
         planInfo("pro"),
         planRoute,
         {"usage", "plan", "grants", "balance"}},
        {"enterprise without a limit",
         R"({"planUsage":{}})",
         planInfo("enterprise"),
         summaryRoute,
         {"usage", "plan", "summary", "requests", "grants", "balance"}},
        {"team without plan usage",
         R"({})",
         planInfo(" Team "),
         [&] {
             // The name arrives with spaces around it; its trimmed form is what the result must
             // show.
             auto r = summaryRoute;
             r.planName = "Team";
             return r;
         }(),
         {"usage", "plan", "summary", "requests", "grants", "balance"}},
        {"no plan name and no numbers",
         R"({})",
         FakeUrlLoader::json(500, ""),
         [&] {
             // The failed plan request does not end the fetch. It only leaves the name empty, in
             // the choice of the route and in the result.
             auto r = summaryRoute;
             r.planName = std::nullopt;
             return r;
         }(),
         {"usage", "plan", "summary", "requests", "grants", "balance"}},
        {"pooled team plan without a limit",
         R"({"planUsage":{},"spendLimitUsage":{"pooledLimit":100}})",
         planInfo("pro"),
         [&] {
             // The pooled limit alone moves this Pro plan to the summary route: the next row has
             // the same plan without it and reads only the request numbers.
             auto r = summaryRoute;
             r.planName = "Pro";
             return r;
         }(),
         {"usage", "plan", "summary", "requests", "grants", "balance"}},
        {"request-based plan", R"({"planUsage":{}})", planInfo("pro"), requestRoute, {"usage", "plan", "requests"}},
        {"request-based plan without request numbers",
         R"({"planUsage":{}})",
         planInfo("pro"),
         CursorUsageError::usageUnavailable("Included usage limit missing from API response."),
         {"usage", "plan", "requests"},
         FakeUrlLoader::json(200, R"({"gpt-4":{"maxRequestUsage":0}})")},
        {"request-based plan, page failing",
         R"({"planUsage":{}})",
         planInfo("pro"),
         CursorUsageError::usageUnavailable("Included usage limit missing from API response."),
         {"usage", "plan", "requests"},
         FakeUrlLoader::json(500, "")},
        {"subscription off",
         R"({"enabled":false,"planUsage":{"limit":1}})",
         planInfo("pro"),
         CursorUsageError::noActiveSubscription(),
         {"usage", "plan"}},
        {"summary without numbers",
         R"({})",
         planInfo(""),
         CursorUsageError::usageUnavailable("Cursor request-based usage data unavailable. Try again later."),
         {"usage", "plan", "summary", "requests"},
         FakeUrlLoader::json(404, ""),
         FakeUrlLoader::json(200, "{}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loader = std::make_shared<FakeUrlLoader>();
        // The client keeps the loader it was built with, so a new loader alone would leave it
        // sending through the old one. The endpoints are read from the old client before the
        // assignment replaces it.
        client = CursorUsageClient(loader, 12, clock, client.endpoints());
        routeDefaults();
        loader->route(kUsage, FakeUrlLoader::json(200, c.usage));
        loader->route(kPlan, c.plan);
        // Has to come after routeDefaults, because the route set last for an address is the one
        // that must answer.
        if (c.requestUsage) loader->route(kRequests, *c.requestUsage);
        if (c.summary) loader->route(kSummary, *c.summary);
        EXPECT_EQ(fetch(), c.result);
        EXPECT_EQ(sent(), c.requests);
    }
}

TEST_F(CursorFetchTest, RequestsCarryTheirHeadersAndCookie) {
    const std::string token = testing::cursorUserToken(1800000000, "auth0|user_1");
    // With no plan usage and no plan name the fetch takes the summary route. With credits
    // included, that reaches three API addresses and three web pages, so one fetch shows both sets
    // of headers.
    loader->route(kUsage, FakeUrlLoader::json(200, R"({})"));
    loader->route(kPlan, FakeUrlLoader::json(200, "{}"));
    ASSERT_NO_THROW(client.fetchUsage(token, true));

    const HttpHeaders rpc{{"Authorization", "Bearer " + token},
                          {"Content-Type", "application/json"},
                          {"Accept", "application/json"},
                          {"Connect-Protocol-Version", "1"}};
    // The cookie joins user ID and token with two colons, written percent-encoded as %3A%3A. The
    // ID is the second piece of the subject "auth0|user_1".
    const HttpHeaders page{{"Cookie", "WorkosCursorSessionToken=user_1%3A%3A" + token}, {"Accept", "application/json"}};
    for (const auto& request : loader->requests()) {
        SCOPED_TRACE(nameOf(request));
        EXPECT_EQ(request.timeoutSeconds, 12);
        if (request.url.starts_with(kApi)) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.body, "{}");
            EXPECT_EQ(request.headers, rpc);
        } else {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.body, "");
            EXPECT_EQ(request.headers, page);
        }
    }
    // The question mark is needed because requestsTo matches the start of an address, and the
    // summary page also begins with /api/usage.
    ASSERT_EQ(loader->requestsTo(kRequests + "?").size(), 1u);
    EXPECT_EQ(loader->requestsTo(kRequests + "?").at(0).url, kRequests + "?user=user_1");
}

TEST_F(CursorFetchTest, TheFirstRequestsFailuresEndTheFetch) {
    const std::string body(600, 'z');
    struct Case {
        const char* name;
        Reply reply;
        CursorUsageError error;
    };
    // A bad status and a bad body are equally final here. The last two rows have status 200 and
    // fail only because the body is not a JSON object. The 600 characters of the 500 answer are
    // cut to 240.
    const Case cases[] = {
        {"401", FakeUrlLoader::json(401, ""), CursorUsageError::unauthorized()},
        {"403", FakeUrlLoader::json(403, ""), CursorUsageError::unauthorized()},
        {"500", FakeUrlLoader::json(500, body), CursorUsageError::server(500, body.substr(0, 240))},
        {"503 bare", FakeUrlLoader::json(503, "later"), CursorUsageError::server(503, "later")},
        {"array", FakeUrlLoader::json(200, "[]"), CursorUsageError::invalidResponse()},
        {"not JSON", FakeUrlLoader::json(200, "<html>"), CursorUsageError::invalidResponse()},
    };
    for (const Case& c : cases) {
        // The loader is kept between the cases, so the requests of the previous one have to be
        // dropped before they are compared.
        loader->clearRequests();
        loader->route(kUsage, c.reply, std::nullopt, 1);
        EXPECT_EQ(fetch(), (std::variant<CursorUsageResponse, CursorUsageError>(c.error))) << c.name;
        // The plan is not asked for once the usage request has failed.
        EXPECT_EQ(sent(), std::vector<std::string>{"usage"}) << c.name;
    }

    loader->clearRequests();
    loader->route(kUsage, FakeUrlLoader::json(429, ""), std::nullopt, 1);
    EXPECT_THROW(client.fetchUsage(testing::cursorUserToken(), true), UsageRequestCooldownError);
    loader->route(kUsage, offline(), std::nullopt, 1);
    // Needs a token of its own: the 429 above stored a cooldown for the default one, and a request
    // under it would be refused before it reached the loader.
    EXPECT_THROW(client.fetchUsage(testing::cursorUserToken(9), true), UrlError);
    EXPECT_EQ(sent(), (std::vector<std::string>{"usage", "usage"}));
}

TEST_F(CursorFetchTest, FailuresOfTheLaterRequestsOnlyLeaveTheirPieceOut) {
    // Even a 401 is tolerated here, although it ends the fetch when the usage request gets it.
    const Reply failures[] = {
        FakeUrlLoader::json(500, "boom"), FakeUrlLoader::json(429, ""),         FakeUrlLoader::json(401, ""),
        FakeUrlLoader::json(200, "[1]"),  FakeUrlLoader::json(200, "not json"), offline(),
    };
    int round = 0;
    for (const Reply& failure : failures) {
        SCOPED_TRACE(round);
        // A token of its own per round, so the cooldown of a 429 round does not carry over.
        const std::string token = testing::cursorUserToken(1800000000 + round++);
        loader->clearRequests();
        loader->route(kUsage, FakeUrlLoader::json(200, R"({"planUsage":{"limit":1000,"totalSpend":250}})"));
        for (const std::string* url : {&kPlan, &kGrants, &kBalance}) loader->route(*url, failure);

        CursorUsageResponse expected;
        // The usage answer has no totalPercentUsed, so the share is worked out from the spend: 250
        // of 1000 is 25 percent. Plan name and credits stay empty, as their requests failed.
        expected.usedPercent = 25;
        const auto result = fetch(true, token);
        ASSERT_TRUE(std::holds_alternative<CursorUsageResponse>(result));
        EXPECT_EQ(std::get<CursorUsageResponse>(result), expected);
        // The failed grants request must not keep the balance from being asked for.
        EXPECT_EQ(sent(), (std::vector<std::string>{"usage", "plan", "grants", "balance"}));
    }

    // On the summary route, a failing summary page leaves the request numbers to answer.
    loader->clearRequests();
    loader->route(kUsage, FakeUrlLoader::json(200, "{}"));
    loader->route(kPlan, FakeUrlLoader::json(200, "{}"));
    loader->route(kSummary, FakeUrlLoader::json(502, ""));
    const auto summaryFailed = fetch(false);
    ASSERT_TRUE(std::holds_alternative<CursorUsageResponse>(summaryFailed));
    // The 100 comes from the default request-usage page, which the rounds above left in place.
    EXPECT_EQ(std::get<CursorUsageResponse>(summaryFailed).requestsUsed, 100);
}

TEST_F(CursorFetchTest, CreditsAreReadOnlyWhenAskedFor) {
    loader->route(kUsage, FakeUrlLoader::json(200, R"({"planUsage":{"limit":1000,"totalPercentUsed":10}})"));
    loader->route(kPlan, planInfo("pro"));

    // std::get throws if the fetch gave an error, which fails the test as well.
    const auto without = std::get<CursorUsageResponse>(fetch(false));
    EXPECT_EQ(without.creditsRemainingDollars, std::nullopt);
    EXPECT_EQ(sent(), (std::vector<std::string>{"usage", "plan"}));

    // No grants and no negative balance: no credits at all rather than zero.
    loader->route(kGrants, FakeUrlLoader::json(200, R"({"hasCreditGrants":false,"totalCents":900})"));
    loader->route(kBalance, FakeUrlLoader::json(200, R"({"customerBalance":300})"));
    EXPECT_EQ(std::get<CursorUsageResponse>(fetch(true)).creditsRemainingDollars, std::nullopt);
}

TEST_F(CursorFetchTest, ATokenWithoutAUserSendsNoCookieRequests) {
    // The token has an expiry but no subject, so it yields no user ID. The session cookie needs
    // one, and the pages read with it are skipped instead of being asked without a cookie.
    const std::string anonymous = testing::cursorToken(Json{{"exp", 1800000000}});
    struct Case {
        const char* usage;
        Reply plan;
        CursorUsageError error;
    };
    // With a user, these two rows would go on to the summary route and to the request-based route.
    // Without one they stop after the plan, each with the error of its own route.
    const Case cases[] = {
        {R"({})", FakeUrlLoader::json(200, "{}"),
         CursorUsageError::usageUnavailable("Cursor request-based usage data unavailable. Try again later.")},
        {R"({"planUsage":{}})", planInfo("pro"),
         CursorUsageError::usageUnavailable("Included usage limit missing from API response.")},
    };
    for (const Case& c : cases) {
        loader->clearRequests();
        loader->route(kUsage, FakeUrlLoader::json(200, c.usage), std::nullopt, 1);
        loader->route(kPlan, c.plan, std::nullopt, 1);
        EXPECT_EQ(fetch(true, anonymous), (std::variant<CursorUsageResponse, CursorUsageError>(c.error))) << c.usage;
        EXPECT_EQ(sent(), (std::vector<std::string>{"usage", "plan"})) << c.usage;
    }

    // Credits still come from the grants; the customer balance counts as 0.
    loader->clearRequests();
    loader->route(kUsage, FakeUrlLoader::json(200, R"({"planUsage":{"limit":1000,"totalPercentUsed":10}})"));
    // The 300 cents of grants alone make 3 dollars. They are still read because the grants address
    // takes the bearer token, not the cookie.
    EXPECT_EQ(std::get<CursorUsageResponse>(fetch(true, anonymous)).creditsRemainingDollars, 3);
    EXPECT_EQ(sent(), (std::vector<std::string>{"usage", "plan", "grants"}));

    loader->clearRequests();
    EXPECT_EQ(client.fetchBotQuota(anonymous), std::nullopt);
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(CursorFetchTest, BotQuotaRequestAndItsAnswers) {
    const std::string token = testing::cursorUserToken(1800000000, "auth0|user_1");
    const std::string good = R"({"hasNonZeroIncludedLimit":true,"usagePercent":42,
                                 "nextResetTimestampUtc":"2025-06-01T00:00:00Z"})";
    loader->route(kBot, FakeUrlLoader::json(200, good));
    // The reset text ends in Z and is read as UTC, which gives 1748736000 in Unix seconds.
    EXPECT_EQ(client.fetchBotQuota(token), (CursorBotQuota{42, Date::fromUnix(1748736000)}));

    const HttpRequest request = loader->requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    // The client was built with 12 seconds, but this request gets 5. The client below, built with
    // 3, keeps its 3, so the smaller value applies.
    EXPECT_EQ(request.timeoutSeconds, 5);
    EXPECT_EQ(request.headers, (HttpHeaders{{"Cookie", "WorkosCursorSessionToken=user_1%3A%3A" + token},
                                            {"Origin", "https://cursor.test"},
                                            {"Content-Type", "application/json"},
                                            {"Accept", "application/json"}}));

    CursorUsageClient quick(loader, 3, clock, client.endpoints());
    quick.fetchBotQuota(token);
    EXPECT_EQ(loader->requests().back().timeoutSeconds, 3);

    // Only status 200 counts: the 201 carries a good body and is refused, although validateStatus
    // would pass it. A rate limit and a lost connection also give an empty result rather than an
    // exception. In the last row the missing included limit makes the percentage irrelevant.
    const Reply refused[] = {
        FakeUrlLoader::json(201, good),
        FakeUrlLoader::json(204, ""),
        FakeUrlLoader::json(500, good),
        FakeUrlLoader::json(429, ""),
        offline(),
        FakeUrlLoader::json(200, R"({"hasNonZeroIncludedLimit":false,"usagePercent":4})"),
    };
    int round = 0;
    for (const Reply& reply : refused) {
        loader->route(kBot, reply, std::nullopt, 1);
        // The round number gives each request a token of its own, so the cooldown stored by the
        // 429 row does not stop the two rows after it.
        EXPECT_EQ(client.fetchBotQuota(testing::cursorUserToken(round)), std::nullopt) << round;
        ++round;
    }
}

// Passes requests to the fake loader and counts those that ended cancelled.
class CancelCountingLoader final : public UrlLoader {
public:
    explicit CancelCountingLoader(std::shared_ptr<FakeUrlLoader> inner) : inner_(std::move(inner)) {}
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        try {
            // The stop token has to be handed on, since a reply that blocks until cancelled ends
            // only through it.
            return inner_->send(request, stop);
        } catch (const CancelledError&) {
            ++cancelled;
            // Thrown again so that the client still sees the cancellation and not a response.
            throw;
        }
    }
    // Atomic because the usage and the bot request can be inside send at the same time on
    // different threads.
    std::atomic<int> cancelled = 0;

private:
    std::shared_ptr<FakeUrlLoader> inner_;
};

TEST_F(CursorFetchTest, TheBotQuotaRunsBesideTheUsageAndIsCancelledWhenAbandoned) {
    auto counting = std::make_shared<CancelCountingLoader>(loader);
    // The wrapper sits in front of the fixture's loader, so routes and recorded requests are still
    // reached through that one.
    CursorUsageClient beside(counting, 12, clock, client.endpoints());
    const std::string token = testing::cursorUserToken();

    loader->route(kUsage, FakeUrlLoader::json(200, R"({"planUsage":{"limit":1000,"totalPercentUsed":10}})"));
    loader->route(kPlan, planInfo("pro"));
    loader->route(kBot, FakeUrlLoader::json(200, R"({"hasNonZeroIncludedLimit":true,"usagePercent":140})"));
    const CursorUsageResponse response = beside.fetchUsageWithBotQuota(token, false);
    // The 140 percent is capped at 100, and an answer without a reset time still gives a quota.
    EXPECT_EQ(response.botQuota, (CursorBotQuota{100, std::nullopt}));
    EXPECT_EQ(response.usedPercent, 10);

    // The usage fails while the bot quota hangs: the error comes back and the bot request is stopped.
    Reply hanging;
    hanging.blockUntilCancelled = true;
    loader->route(kBot, hanging);
    // The usage answer waits until the bot request is out, so it is surely in flight when abandoned.
    loader->route([](const HttpRequest& r) { return r.url == kUsage; },
                  [this](const HttpRequest&) {
                      const auto guard = std::chrono::steady_clock::now() + testing::kHangGuard;
                      // The first fetch already recorded one bot request, so a count of 2 means
                      // that the one of this round is out. The guard ends the wait if it never
                      // comes, so that the test cannot hang here.
                      while (loader->requestsTo(kBot).size() < 2 && std::chrono::steady_clock::now() < guard)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      return FakeUrlLoader::json(403, "");
                  });
    EXPECT_THROW(beside.fetchUsageWithBotQuota(token, true), CursorUsageError);
    // Read straight after the error, without waiting, so the bot request must have ended before
    // fetchUsageWithBotQuota returns. The usage request got its 403 and does not count as
    // cancelled.
    EXPECT_EQ(counting->cancelled, 1);

    // Cancelling the caller stops both.
    Reply slow;
    slow.blockUntilCancelled = true;
    // The bot page still has its hanging route from above, so from here on both requests block
    // until they are stopped.
    loader->route(kUsage, slow);
    std::stop_source caller;
    // Declared after the stop source it refers to, so at the end of the test the thread is joined
    // before that source is destroyed.
    std::jthread canceller([&] {
        // Stops the caller once all six requests are out, or at the hang guard (the count below fails).
        const auto guard = std::chrono::steady_clock::now() + testing::kHangGuard;
        // Three fetches with one usage and one bot request each make the six. Waiting for both
        // counts ensures that neither request is stopped before it was sent.
        while ((loader->requestsTo(kUsage).size() < 3 || loader->requestsTo(kBot).size() < 3) &&
               std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        caller.request_stop();
    });
    // A cancelled caller gets CancelledError, not a CursorUsageError and not a response without a
    // quota.
    EXPECT_THROW(beside.fetchUsageWithBotQuota(token, true, caller.get_token()), CancelledError);
    // The count carries over from above: 1 for the abandoned bot request and 2 for this fetch, its
    // usage and its bot request.
    EXPECT_EQ(counting->cancelled, 3);
}

}  // namespace
}  // namespace tallimo
