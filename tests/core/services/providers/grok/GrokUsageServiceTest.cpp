/*
 * Tests how GrokUsageService turns three HTTP answers into one usage value. fetchUsage sends the
 * credits, resets and settings requests together. A failed credits call ends the fetch with an
 * error, whereas failed resets give an empty token list and failed settings the plan name
 * "SuperGrok". The fixture routes a good answer for each address, and a test replaces the route it
 * is interested in before fetching. Rate limits leave a cooldown that outlasts the fetch and
 * depends on the token, which is why the tables use a token per case. Results are checked through
 * the returned value, the recorded requests and the log lines.
 */
#include "core/services/providers/grok/GrokUsageService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/UsageServiceError.h"
#include "tests/core/services/providers/grok/GrokBillingTestData.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using namespace std::string_literals;
using namespace grokbilling;
using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::TestEnvironment;
using Token = GrokBillingParser::ResetToken;

constexpr const char* kCredits = "https://grok.example.test/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig";
constexpr const char* kResets = "https://grok.example.test/prod_mc_billing.ConsumerUiSvc/GetRemainingResets";
constexpr const char* kSettings = "https://cli.example.test/v1/settings";
constexpr const char* kToken = "grok-secret-access-token";
const Date kServiceNow{700000000};
// The payload builders take Unix seconds, so the start of the clock is converted here, and
// expected dates go back through Date::fromUnix. The payload constants further down are computed
// from this at start-up, so it must stay above them.
const std::int64_t kServiceNowUnix = static_cast<std::int64_t>(kServiceNow.unixSeconds());
constexpr std::int64_t kServiceDay = 86400;

// Extra headers are added after the content type. This lets a test put a grpc-status in the
// headers, as opposed to a trailer frame inside the body.
FakeUrlLoader::Reply grpcReply(std::string body, HttpHeaders extraHeaders = {}, int status = 200) {
    FakeUrlLoader::Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/grpc-web+proto"}};
    reply.headers.insert(reply.headers.end(), extraHeaders.begin(), extraHeaders.end());
    reply.body = std::move(body);
    return reply;
}

// Carries no content type unless the caller passes one. Status 0 is used in the tables for an
// answer that is not HTTP.
FakeUrlLoader::Reply plain(int status, std::string body = {}, HttpHeaders headers = {}) {
    FakeUrlLoader::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

// An answer that comes to an end through cancellation, used to show that a stop really reaches a
// running request.
FakeUrlLoader::Reply blocking() {
    FakeUrlLoader::Reply reply;
    reply.blockUntilCancelled = true;
    return reply;
}

FakeUrlLoader::Reply transportFailure(UrlError::Code code) {
    FakeUrlLoader::Reply reply;
    reply.transportError = code;
    return reply;
}

// 37.5 has an exact form in binary, so the float in the payload widens to a double without
// rounding and the tests can compare it with ==.
const std::string kCreditsBody = dataFrame(creditsPayload(37.5f, kServiceNowUnix + 7 * kServiceDay)) +
                                 trailerFrame("grpc-status: 0\r\ngrpc-message: OK");
// One token is active now, one starts tomorrow, and one has neither date. The service must drop
// the middle one, so a good fetch yields two tokens.
const std::string kResetsBody = dataFrame(resetsPayload({
    resetTokenMessage("reset-1", kServiceNowUnix - kServiceDay, kServiceNowUnix + 6 * kServiceDay),
    resetTokenMessage("reset-later", kServiceNowUnix + kServiceDay, {}),
    resetTokenMessage("reset-2"),
}));

// Compares whole lines, so the prefix and the exact wording of a message are part of what is
// tested.
bool hasLine(const std::string& line) {
    const auto lines = TestEnvironment::logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GrokUsageServiceTest : public ::testing::Test {
protected:
    // A good answer for all three addresses is the starting point, so that a test which breaks one
    // route sees the effect of that route alone.
    void SetUp() override {
        loader->route(kCredits, grpcReply(kCreditsBody));
        loader->route(kResets, grpcReply(kResetsBody));
        loader->route(kSettings, FakeUrlLoader::json(200, R"({"subscription_tier": "SuperGrok Heavy"})"));
    }

    // What fetchUsage threw, for table tests.
    struct Outcome {
        std::optional<UsageServiceError> serviceError;
        std::optional<Date> cooldownUntil;
    };
    // Sorts the two error types the service raises for a refused credits call. Other exceptions,
    // such as UrlError, are not caught and would end the test, so tests expecting those call
    // fetchUsage themselves.
    Outcome fetchFailure(const std::string& token = kToken) {
        try {
            service.fetchUsage(token);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const UsageServiceError& error) {
            return {error, std::nullopt};
        } catch (const UsageRequestCooldownError& error) {
            return {std::nullopt, error.retryAt()};
        }
        return {};
    }

    // Blocks a responder until `count` requests have arrived (a minute at most: a guard against a hang).
    bool waitForRequests(std::size_t count) const {
        // Uses real time, not the fake clock: the requests come from other threads, and the fake
        // clock moves only when a test advances it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (loader->requests().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void expectTokenNeverLogged() const {
        // The bearer token is a secret, so no line may contain it, not even inside a longer
        // message.
        for (const auto& line : TestEnvironment::logLines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }

    TestEnvironment env;
    FakeClock clock{kServiceNow};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // Declared last because it is built from the loader and the clock, and is therefore destroyed
    // before them.
    GrokUsageService service{loader, 15, kCredits, kResets, kSettings, clock};
};

TEST_F(GrokUsageServiceTest, CombinesCreditsResetsAndPlanFromThreeRequests) {
    const GrokUsageResponse usage = service.fetchUsage(kToken);
    // "reset-later" is absent although the server sent it, because the service keeps only the
    // tokens active at the clock's time.
    const GrokUsageResponse expected{
        .usedPercent = 37.5,
        .resetsAt = Date::fromUnix(static_cast<double>(kServiceNowUnix + 7 * kServiceDay)),
        .resetTokens = {Token{"reset-1", Date::fromUnix(static_cast<double>(kServiceNowUnix - kServiceDay)),
                              Date::fromUnix(static_cast<double>(kServiceNowUnix + 6 * kServiceDay))},
                        Token{"reset-2", std::nullopt, std::nullopt}},
        .planName = "SuperGrok Heavy",
    };
    EXPECT_EQ(usage, expected);

    // The headers are compared as a whole, so an additional or missing one fails the test as well.
    const HttpHeaders billingHeaders = {
        {"Authorization", std::string("Bearer ") + kToken},
        {"Origin", "https://grok.example.test"},
        {"Referer", "https://grok.example.test/?_s=usage"},
        {"Accept", "application/grpc-web+proto"},
        {"Content-Type", "application/grpc-web+proto"},
        {"x-grpc-web", "1"},
        {"x-user-agent", "connect-es/2.1.1"},
        {"User-Agent", "Tallimo"},
    };
    for (const char* url : {kCredits, kResets}) {
        const auto requests = loader->requestsTo(url);
        ASSERT_EQ(requests.size(), 1u) << url;
        EXPECT_EQ(requests[0].method, "POST");
        // An empty request message still needs its frame: one flag byte and four length bytes, all
        // zero. The s suffix matters, since a plain literal would end at the first zero byte and
        // compare as empty.
        EXPECT_EQ(requests[0].body, "\0\0\0\0\0"s);
        EXPECT_EQ(requests[0].timeoutSeconds, 15);
        EXPECT_EQ(requests[0].headers, billingHeaders);
    }
    const auto settings = loader->requestsTo(kSettings);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].method, "GET");
    EXPECT_EQ(settings[0].body, "");
    // The settings request has a short time-out of its own instead of the 15 seconds given to the
    // service, so the optional plan name cannot hold up the result for long.
    EXPECT_EQ(settings[0].timeoutSeconds, 2);
    const HttpHeaders settingsHeaders = {
        {"Authorization", std::string("Bearer ") + kToken},
        {"X-XAI-Token-Auth", "xai-grok-cli"},
        {"Accept", "application/json"},
    };
    EXPECT_EQ(settings[0].headers, settingsHeaders);

    // The logged byte counts cover the entire body, with frame headers and trailers, not just the
    // decoded message.
    const std::string creditsBytes = std::to_string(kCreditsBody.size());
    const std::string resetsBytes = std::to_string(kResetsBody.size());
    for (const std::string& line : {
             "GrokUsageService: Requesting GetGrokCreditsConfig"s,
             "GrokUsageService: Grok GetGrokCreditsConfig status: 200, bytes: " + creditsBytes,
             "GrokUsageService: Grok billing response status: 200, bytes: " + creditsBytes,
             "GrokUsageService: Requesting GetRemainingResets"s,
             "GrokUsageService: Grok GetRemainingResets status: 200, bytes: " + resetsBytes,
             "GrokUsageService: Grok remaining resets status: 200, bytes: " + resetsBytes,
             "GrokUsageService: Grok settings plan: SuperGrok Heavy"s,
         }) {
        EXPECT_TRUE(hasLine(line)) << line;
    }
    // Together with the loop this shows that nothing else was logged. The order is left unchecked,
    // because the three requests run at the same time.
    EXPECT_EQ(TestEnvironment::logLines().size(), 7u);
    expectTokenNeverLogged();
}

TEST_F(GrokUsageServiceTest, WithoutTheFlagNoResetsAreRequested) {
    const GrokUsageResponse usage = service.fetchUsage(kToken, false);
    EXPECT_TRUE(usage.resetTokens.empty());
    EXPECT_EQ(usage.usedPercent, 37.5);
    EXPECT_TRUE(loader->requestsTo(kResets).empty());
    // The credits and settings requests still go out.
    EXPECT_EQ(loader->requests().size(), 2u);
}

TEST_F(GrokUsageServiceTest, TheThreeRequestsAreInFlightTogether) {
    // The credits answer waits until the other two requests have arrived: sent one after another,
    // they never would, and the credits call would fail.
    loader->route([](const HttpRequest& request) { return request.url == kCredits; },
                  [this](const HttpRequest&) {
                      // The count of three includes the credits request that is being answered
                      // here.
                      return waitForRequests(3) ? grpcReply(kCreditsBody) : plain(500, "sent one at a time");
                  });
    const GrokUsageResponse usage = service.fetchUsage(kToken);
    EXPECT_EQ(usage.usedPercent, 37.5);
    EXPECT_EQ(usage.resetTokens.size(), 2u);
    EXPECT_EQ(usage.planName, "SuperGrok Heavy");
}

TEST_F(GrokUsageServiceTest, AFailedCreditsCallCancelsAndJoinsTheOthers) {
    // Both others would hang for their whole time-out unless cancelled.
    loader->route(kResets, blocking());
    loader->route(kSettings, blocking());
    // The 401 is held back until both other requests are running, so the failure meets them in
    // flight and not before they were sent. If they never arrive, the 500 leads to a different
    // error and the test fails.
    loader->route([](const HttpRequest& request) { return request.url == kCredits; },
                  [this](const HttpRequest&) { return waitForRequests(3) ? plain(401) : plain(500); });

    EXPECT_EQ(fetchFailure().serviceError, UsageServiceError::unauthorized());
    // Both children had ended, by cancellation, when the fetch returned.
    EXPECT_TRUE(hasLine("GrokUsageService: Grok remaining resets unavailable: Cancelled"));
    // The log is read straight after the fetch returns, with no wait in between. The lines can be
    // relied on to be there only because the service waits for both calls to finish before it
    // rethrows.
    EXPECT_TRUE(hasLine("GrokUsageService: Grok settings unavailable: Cancelled; using OIDC plan label"));
}

TEST_F(GrokUsageServiceTest, CancellingTheCallerCancelsEveryRequest) {
    loader->route(kCredits, blocking());
    loader->route(kResets, blocking());
    loader->route(kSettings, blocking());
    std::stop_source caller;
    // Stops the caller only after all three requests have arrived, since an earlier stop might
    // prevent some from being sent and break the count below.
    std::jthread canceller([&] {
        if (waitForRequests(3)) caller.request_stop();
    });
    // The caller's own cancellation surfaces as CancelledError and is not turned into a service
    // error.
    EXPECT_THROW(service.fetchUsage(kToken, true, caller.get_token()), CancelledError);
    EXPECT_EQ(loader->requests().size(), 3u);
}

TEST_F(GrokUsageServiceTest, CreditsAnswersFollowTheStatusAndGrpcRules) {
    // A complete, readable credits frame. The cases that add a grpc-status to it must fail because
    // of that status, even though the data could be decoded.
    const std::string ok = dataFrame(creditsPayload(10, kServiceNowUnix + kServiceDay));
    struct Case {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<UsageServiceError> error;
        std::optional<double> cooldown;  // seconds from now
    };
    const auto decoding = UsageServiceError::decoding("Grok billing response");
    // A 503 starts a cooldown only when it names a Retry-After, while a 429 without one falls back
    // to 300 seconds. The gRPC status 16 means a refused sign-in, but 7 counts as one only when
    // its message tells of an expired token; otherwise it is a decoding error. A payload with zero
    // use and no period end is refused too, so it is not shown as 0 percent.
    const Case cases[] = {
        {"401", plain(401), UsageServiceError::unauthorized()},
        {"403", plain(403), UsageServiceError::unauthorized()},
        {"500 with a body", plain(500, "boom"), UsageServiceError::server(500, "boom")},
        {"500 not UTF-8", plain(500, "\xFF\xFE"), UsageServiceError::server(500, "Unknown server error")},
        {"503 without Retry-After", plain(503, "down"), UsageServiceError::server(503, "down")},
        {"503 with Retry-After", plain(503, "", {{"Retry-After", "120"}}), std::nullopt, 120},
        {"429 without Retry-After", plain(429), std::nullopt, 300},
        {"not an HTTP answer", plain(0), UsageServiceError::invalidResponse()},
        {"grpc-status 16 in the headers", grpcReply(ok, {{"grpc-status", "16"}}), UsageServiceError::unauthorized()},
        {"grpc-status 13 in the headers", grpcReply(ok, {{"grpc-status", "13"}}), decoding},
        {"expired token in the trailers",
         grpcReply(ok + trailerFrame("grpc-status: 7\r\ngrpc-message: Access%20token%20expired")),
         UsageServiceError::unauthorized()},
        {"permission denied in the trailers",
         grpcReply(ok + trailerFrame("grpc-status: 7\r\ngrpc-message: permission denied for project")), decoding},
        {"empty body", grpcReply(""), decoding},
        {"undecodable payload", grpcReply(dataFrame("\x0A\x09"s)), decoding},
        {"zero use and nothing else", grpcReply(dataFrame(creditsPayload(0))), decoding},
    };
    for (const Case& c : cases) {
        // The count at the end of the pass must cover just the two fetches of this case.
        loader->clearRequests();
        loader->route(kCredits, c.reply);
        const std::string token = std::string("token for ") + c.name;  // a cooldown key of its own
        const Outcome outcome = fetchFailure(token);
        EXPECT_EQ(outcome.serviceError, c.error) << c.name;
        // The fake clock stands still during the fetch, so the end of the cooldown can be compared
        // exactly: 120 seconds from now for the 503, 300 for the 429.
        EXPECT_EQ(outcome.cooldownUntil, c.cooldown ? std::optional(clock.now().adding(*c.cooldown)) : std::nullopt)
            << c.name;

        // Only a rate limit keeps the next credits request from being sent.
        fetchFailure(token);
        // Two fetches were made with the same token. After a rate limit the second is refused
        // before sending, which leaves one request; any other error lets both through.
        EXPECT_EQ(loader->requestsTo(kCredits).size(), c.cooldown ? 1u : 2u) << c.name;
    }
}

// The caller sees the same decoding error for different causes, so the log line is the place where
// the cause can be told apart.
TEST_F(GrokUsageServiceTest, ParseFailuresAreLoggedByTheirTextForm) {
    loader->route(kCredits,
                  grpcReply(dataFrame(creditsPayload(10)), {{"grpc-status", "13"}, {"grpc-message", "boom"}}));
    fetchFailure();
    EXPECT_TRUE(hasLine("GrokUsageService: Grok billing parse failed: rpcFailed(status: 13, message: boom)"));

    TestEnvironment::clearLogLines();
    // These two bytes are the start of a length-delimited field that announces nine bytes, none of
    // which follow, hence the truncation message.
    loader->route(kCredits, grpcReply(dataFrame("\x0A\x09"s)));
    fetchFailure();
    EXPECT_TRUE(hasLine("GrokUsageService: Grok billing parse failed: Protocol Buffers data truncated"));

    // A refused sign-in is not a parse failure.
    TestEnvironment::clearLogLines();
    // The body is empty as well, but the status in the headers is judged first, so this ends as a
    // refused sign-in and not as a missing payload.
    loader->route(kCredits, grpcReply("", {{"grpc-status", "16"}}));
    fetchFailure();
    for (const auto& line : TestEnvironment::logLines())
        EXPECT_EQ(line.find("parse failed"), std::string::npos) << line;
    expectTokenNeverLogged();
}

TEST_F(GrokUsageServiceTest, CreditsErrorsOutsideTheStatusRulePassThrough) {
    loader->route(kCredits, transportFailure(UrlError::Code::notConnectedToInternet));
    try {
        service.fetchUsage(kToken);
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        // The transport error arrives with its type and code intact, so a caller can still tell
        // being offline from a server fault.
        EXPECT_EQ(error.code(), UrlError::Code::notConnectedToInternet);
    }

    // A stored cooldown refuses the credits call before it is sent.
    loader->route(kCredits, grpcReply(kCreditsBody));
    // Forgets the request of the failed fetch above, so that the check for no credits requests is
    // about the cooldown alone.
    loader->clearRequests();
    const Date until = kServiceNow.adding(90);
    // The key is derived from a request built by the service itself, so it matches the one
    // fetchUsage looks up for this token. A key made from other headers or another address might
    // miss it.
    applyRequestCooldown(requestCooldownKey(service.makeBillingRequest(kCredits, kToken)), until, std::nullopt, clock);
    EXPECT_EQ(fetchFailure().cooldownUntil, until);
    EXPECT_TRUE(loader->requestsTo(kCredits).empty());
    // Exactly at its end the cooldown is over: after 90 of 90 seconds the request is sent again.
    clock.advance(90);
    EXPECT_NO_THROW(service.fetchUsage(kToken));
}

// The resets are an extra, so even a 401 or a 429 on that call must neither fail the fetch nor
// disturb the usage figure.
TEST_F(GrokUsageServiceTest, AnyResetsFailureGivesAnEmptyList) {
    const struct {
        const char* name;
        FakeUrlLoader::Reply reply;
    } cases[] = {
        {"500", plain(500, "oops")},
        {"401", plain(401)},
        {"429", plain(429)},
        {"transport", transportFailure(UrlError::Code::timedOut)},
        {"grpc failure", grpcReply("", {{"grpc-status", "8"}})},
        {"unreadable payload", grpcReply(dataFrame("\x1B"s))},
        {"no data", grpcReply("")},
    };
    for (const auto& c : cases) {
        TestEnvironment::clearLogLines();
        loader->route(kResets, c.reply);
        // A token per case keeps the cooldown left by the 429 from refusing the resets call of the
        // cases after it.
        const std::string token = std::string("token for ") + c.name;
        const GrokUsageResponse usage = service.fetchUsage(token);
        EXPECT_TRUE(usage.resetTokens.empty()) << c.name;
        EXPECT_EQ(usage.usedPercent, 37.5) << c.name;
        const auto lines = TestEnvironment::logLines();
        // Exactly one line per failure: none would hide the problem, and two would mean it was
        // reported at two levels.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.starts_with("GrokUsageService: Grok remaining resets unavailable: ");
                                }),
                  1)
            << c.name;
    }
    // The log is cleared at the start of each pass, so this reads the line of the last case, "no
    // data".
    EXPECT_TRUE(hasLine("GrokUsageService: Grok remaining resets unavailable: emptyResponse"));
}

// Two kinds of outcome lead to the same plan name. A bad status or a failed transfer is logged
// with its reason and the remark about the fallback, whereas a 200 answer without a usable plan is
// logged as an ordinary plan line. An answer that is not HTTP appears as status -1.
TEST_F(GrokUsageServiceTest, AnySettingsFailureGivesTheFallbackPlan) {
    // Taken from the error class itself, so the expected line follows any change in its wording.
    const std::string timedOut = UrlError(UrlError::Code::timedOut).message();
    const struct {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::string logLine;
    } cases[] = {
        {"401", plain(401), "Grok settings status: 401; using OIDC plan label"},
        {"503 without Retry-After", plain(503), "Grok settings status: 503; using OIDC plan label"},
        {"not an HTTP answer", plain(0), "Grok settings status: -1; using OIDC plan label"},
        {"timed out", transportFailure(UrlError::Code::timedOut),
         "Grok settings unavailable: " + timedOut + "; using OIDC plan label"},
        {"not JSON", plain(200, "<html>"), "Grok settings plan: SuperGrok"},
        {"JSON without a plan", FakeUrlLoader::json(200, R"({"tier": 3})"), "Grok settings plan: SuperGrok"},
        {"a plan only inside an array", FakeUrlLoader::json(200, R"({"plans": [{"subscription_tier": "Heavy"}]})"),
         "Grok settings plan: SuperGrok"},
    };
    for (const auto& c : cases) {
        TestEnvironment::clearLogLines();
        loader->route(kSettings, c.reply);
        const GrokUsageResponse usage = service.fetchUsage(std::string("token for ") + c.name);
        EXPECT_EQ(usage.planName, "SuperGrok") << c.name;
        EXPECT_EQ(usage.usedPercent, 37.5) << c.name;
        EXPECT_TRUE(hasLine("GrokUsageService: " + c.logLine)) << c.name;
    }
}

TEST_F(GrokUsageServiceTest, ASettingsRateLimitCoolsDownOnlyTheSettingsRequest) {
    // With Retry-After at 60 the settings request is blocked until 60 seconds from now, but the
    // fetch still succeeds with the fallback plan.
    loader->route(kSettings, plain(429, "", {{"Retry-After", "60"}}));
    EXPECT_EQ(service.fetchUsage(kToken).planName, "SuperGrok");
    // The expected text is built with the current time, not with the end of the cooldown, so the
    // match relies on the message reading the same for both.
    EXPECT_TRUE(hasLine("GrokUsageService: Grok settings unavailable: " +
                        UsageRequestCooldownError(kServiceNow).message() + "; using OIDC plan label"));

    // The server would now give a good answer. That the plan is still the fallback shows that the
    // cooldown, and not the reply, decides.
    loader->route(kSettings, FakeUrlLoader::json(200, R"({"subscription_tier": "SuperGrok Heavy"})"));
    loader->clearRequests();
    const GrokUsageResponse usage = service.fetchUsage(kToken);
    EXPECT_EQ(usage.planName, "SuperGrok");
    EXPECT_EQ(usage.usedPercent, 37.5);
    EXPECT_TRUE(loader->requestsTo(kSettings).empty());
    // Credits and resets go out as usual, because the cooldown belongs to the settings request and
    // not to the token as a whole.
    EXPECT_EQ(loader->requests().size(), 2u);

    clock.advance(60);
    EXPECT_EQ(service.fetchUsage(kToken).planName, "SuperGrok Heavy");
}

TEST_F(GrokUsageServiceTest, ThePlanComesFromTheSettingsJson) {
    // The display keys are searched through the whole document before the plain tier keys, so a
    // nested "Premium+" beats a "SuperGrok" at the top. A blank or numeric value does not end the
    // search; the next key gets its turn. The value found is then normalised, which turns "heavy"
    // into "SuperGrok Heavy".
    const struct {
        const char* json;
        const char* plan;
    } cases[] = {
        {R"({"user": {"billing": {"subscription_tier": "  supergrok-heavy  "}}})", "SuperGrok Heavy"},
        {R"({"subscription_tier": "SuperGrok", "a": {"subscriptionTierDisplay": "Premium+"}})", "Premium+"},
        {R"({"subscription_tier_display": " ", "subscriptionTierDisplay": "SuperGrok Plus"})", "SuperGrok Plus"},
        {R"({"subscription_tier_display": 5, "subscription_tier": "heavy"})", "SuperGrok Heavy"},
        {R"({"subscriptionTier": "\n\t"})", "SuperGrok"},
        {R"([{"subscription_tier": "Heavy"}])", "SuperGrok"},
    };
    for (const auto& c : cases) {
        loader->route(kSettings, FakeUrlLoader::json(200, c.json));
        // Asks for the plan alone, without the credits and resets calls of a full fetch.
        EXPECT_EQ(service.fetchPlanName(kToken), c.plan) << c.json;
    }
}

TEST(GrokUsageServicePlanTest, TheSearchGoesThreeLevelsDeepAndNeverIntoArrays) {
    // The order of this list sets the priority: the first key wins over the second, wherever they
    // stand in the object.
    const std::vector<std::string> keys = {"subscription_tier_display", "subscriptionTierDisplay"};
    // Starting at depth 0, the object under z sits at depth 3 and is still searched, while the one
    // under w sits at 4 and is not. A blank value under x does not stop the search from going on
    // to y, and a bare string is no object, so nothing is found in it.
    const struct {
        const char* json;
        std::optional<std::string> found;
    } cases[] = {
        {R"({"subscription_tier_display": "A"})", "A"},
        {R"({"subscriptionTierDisplay": " B ", "subscription_tier_display": "C"})", "C"},
        {R"({"subscription_tier_display": "", "subscriptionTierDisplay": "D"})", "D"},
        {R"({"x": {"y": {"z": {"subscriptionTierDisplay": "three below"}}}})", "three below"},
        {R"({"x": {"y": {"z": {"w": {"subscriptionTierDisplay": "four below"}}}}})", std::nullopt},
        {R"({"x": [{"subscriptionTierDisplay": "in an array"}]})", std::nullopt},
        {R"({"subscriptionTierDisplay": 12, "x": {"subscriptionTierDisplay": true}})", std::nullopt},
        {R"({"x": {"subscription_tier_display": "   "}, "y": {"subscriptionTierDisplay": "E"}})", "E"},
        {R"("subscriptionTierDisplay")", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GrokUsageService::findPlanName(parseJson(c.json), keys, 0), c.found) << c.json;
    }
    // The depth given is where the value sits: past 3 nothing is searched.
    EXPECT_EQ(GrokUsageService::findPlanName(parseJson(R"({"subscriptionTierDisplay": "X"})"), keys, 3), "X");
    EXPECT_EQ(GrokUsageService::findPlanName(parseJson(R"({"subscriptionTierDisplay": "X"})"), keys, 4), std::nullopt);
}

TEST(GrokUsageServicePlanTest, KnownTiersAreSpelledUniformly) {
    TestEnvironment env;
    // Known tiers are recognised regardless of case, spaces, underscores and punctuation, so
    // "supergrok_heavy" and "HEAVY" end up alike. A label that matches no known tier is only
    // trimmed and keeps its own spelling, as "Premium+" does. "Super Grøk" stays as it is too,
    // because the foreign letter is not treated as an "o". Blank labels count as no label.
    const struct {
        std::optional<std::string> label;
        std::optional<std::string> normalized;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"  SuperGrok Heavy ", "SuperGrok Heavy"},
        {"supergrok_heavy", "SuperGrok Heavy"},
        {"HEAVY", "SuperGrok Heavy"},
        {"SuperGrok+ Plus!", "SuperGrok Plus"},
        {"super grok", "SuperGrok"},
        {"SuperGrok 2", "SuperGrok"},
        {" Premium+ ", "Premium+"},
        {"Grok Pro", "Grok Pro"},
        {"Super Grøk", "Super Grøk"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GrokUsageService::normalizedPlanName(c.label), c.normalized) << c.label.value_or("(none)");
    }
}

TEST(GrokUsageServiceDefaultsTest, TheDefaultAddressesUseTheGrokHosts) {
    EXPECT_TRUE(GrokUsageService::defaultEndpoint().starts_with("https://"));
    EXPECT_TRUE(GrokUsageService::defaultEndpoint().ends_with("/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig"));
    EXPECT_TRUE(
        GrokUsageService::defaultRemainingResetsURL().ends_with("/prod_mc_billing.ConsumerUiSvc/GetRemainingResets"));
    EXPECT_TRUE(GrokUsageService::defaultSettingsURL().ends_with("/v1/settings"));
    // Built from the loader alone, so the checks below see the default arguments. No request is
    // made.
    const GrokUsageService service(std::make_shared<FakeUrlLoader>());
    EXPECT_EQ(service.timeout(), 15);
    EXPECT_EQ(service.endpoint(), GrokUsageService::defaultEndpoint());
}

}  // namespace
}  // namespace tallimo
