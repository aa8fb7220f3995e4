/*
 * Checks how ClaudeUsageService::fetchUsage turns an HTTP answer into a decoded response, a
 * service error or a cooldown. Most tests script a fake loader and a fake clock, then inspect the
 * sent requests, the captured log lines or the thrown error. A rate limit is stored under a key
 * derived from the request, so later fetches with the same token are refused before the loader is
 * called, until the clock reaches the stored time. The last test repeats this path with the curl
 * loader against a local HTTP server.
 */
#include "core/services/providers/claude/ClaudeUsageService.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/UsageServiceError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::LoopbackHttpServer;
using testing::TestEnvironment;

constexpr const char* kEndpoint = "https://claude.example.test/api/oauth/usage";
// Appears in the Authorization header and is searched for in the log lines, so it must be
// distinctive enough not to turn up there by chance.
constexpr const char* kToken = "sk-secret-access-token";

class ClaudeUsageServiceTest : public ::testing::Test {
protected:
    void answer(FakeUrlLoader::Reply reply) { loader->route(kEndpoint, std::move(reply)); }

    // What fetchUsage threw, for table tests.
    struct Outcome {
        std::optional<UsageServiceError> serviceError;
        std::optional<Date> cooldownUntil;
    };
    // Runs one fetch that is expected to fail and sorts the exception into one of the two fields.
    // A fetch that succeeds records a test failure and returns an empty Outcome. Other exception
    // types, such as UrlError, are not caught here and reach the caller.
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

    TestEnvironment env;
    // Declared before the service because members are built in declaration order and the service
    // is constructed from both the clock and the loader.
    FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    ClaudeUsageService service{loader, 10, kEndpoint, clock};
};

TEST_F(ClaudeUsageServiceTest, SendsOneAuthenticatedGetAndDecodesTheAnswer) {
    const std::string body = R"({"five_hour": {"utilization": 25, "resets_at": "2025-03-01T08:00:00Z"}})";
    answer(FakeUrlLoader::json(200, body));

    const ClaudeUsageResponse usage = service.fetchUsage(kToken);
    EXPECT_EQ(usage.fiveHour, (ClaudeUsageWindow{25, "2025-03-01T08:00:00Z"}));

    // Counting the requests also proves that a successful fetch is not sent twice.
    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, kEndpoint);
    EXPECT_EQ(request.timeoutSeconds, 10);
    EXPECT_EQ(request.body, "");
    const HttpHeaders expectedHeaders = {
        {"Authorization", std::string("Bearer ") + kToken},
        {"anthropic-beta", "oauth-2025-04-20"},
        {"Accept", "application/json"},
    };
    EXPECT_EQ(request.headers, expectedHeaders);

    const auto lines = TestEnvironment::logLines();
    // The whole log is compared, so an added or reordered line fails the test. The byte count is
    // the size of the raw body.
    const std::vector<std::string> expectedLines = {
        "ClaudeUsageService: Requesting Claude usage",
        "ClaudeUsageService: Claude usage response status: 200, bytes: " + std::to_string(body.size()),
    };
    EXPECT_EQ(lines, expectedLines);
}

TEST_F(ClaudeUsageServiceTest, MapsAnswersByTheStatusRule) {
    const std::string longBody(1000, 'e');
    struct Case {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<UsageServiceError> error;
        std::optional<double> cooldown;  // seconds from now
    };
    // 401 and 403 map to the same error, and an error body is cut to its first 240 characters, as
    // the 1000-character one shows. A 429 is a rate limit even without a header and then waits 300
    // seconds. A 503 is one only when it carries Retry-After; otherwise it is a plain server
    // error. The header name matches in either case.
    const Case cases[] = {
        {"401", FakeUrlLoader::json(401, "{}"), UsageServiceError::unauthorized()},
        {"403", FakeUrlLoader::json(403, "{}"), UsageServiceError::unauthorized()},
        {"404", FakeUrlLoader::json(404, "missing"), UsageServiceError::server(404, "missing")},
        {"500 long", FakeUrlLoader::json(500, longBody), UsageServiceError::server(500, longBody.substr(0, 240))},
        {"503 bare", FakeUrlLoader::json(503, "down"), UsageServiceError::server(503, "down")},
        {"200 not JSON", FakeUrlLoader::json(200, "ok"), UsageServiceError::decoding("Claude usage response")},
        {"200 extra usage without is_enabled", FakeUrlLoader::json(200, R"({"extra_usage": {}})"),
         UsageServiceError::decoding("Claude usage response")},
        {"429 bare", FakeUrlLoader::json(429, "{}"), std::nullopt, 300},
        {"429 seconds", FakeUrlLoader::json(429, "{}", {{"Retry-After", "120"}}), std::nullopt, 120},
        {"503 seconds", FakeUrlLoader::json(503, "{}", {{"retry-after", "120"}}), std::nullopt, 120},
    };
    for (const Case& c : cases) {
        // The loader is shared by the cases, so its record must be emptied for the counts below to
        // cover this case alone.
        loader->clearRequests();
        answer(c.reply);
        // Cooldowns outlive a loop pass. With a shared token, the first 429 case would make the
        // cases after it be refused without a request.
        const std::string token = std::string("token for ") + c.name;  // a key of its own per case
        const Outcome outcome = fetchFailure(token);
        EXPECT_EQ(outcome.serviceError, c.error) << c.name;
        // The comparison can be exact because the fake clock stands still between the answer and
        // this check.
        EXPECT_EQ(outcome.cooldownUntil, c.cooldown ? std::optional(clock.now().adding(*c.cooldown)) : std::nullopt)
            << c.name;

        // Only rate limits keep the next request from being sent.
        fetchFailure(token);
        // After a rate limit the second fetch is refused locally, leaving one request; after other
        // errors it is sent again, making two.
        EXPECT_EQ(loader->requests().size(), c.cooldown ? 1u : 2u) << c.name;
    }
}

TEST_F(ClaudeUsageServiceTest, DecodingFailuresAreLoggedWithoutTheBody) {
    // The body is valid JSON with a wrongly typed value, so the failure comes from decoding a
    // field and the value could easily slip into an error message.
    answer(FakeUrlLoader::json(200, R"({"five_hour": {"utilization": "secret-looking"}})"));
    EXPECT_EQ(fetchFailure().serviceError, UsageServiceError::decoding("Claude usage response"));
    const auto lines = TestEnvironment::logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("ClaudeUsageService: Claude usage decoding failed: ")) << lines.back();
    // The log names the path of the bad field, which is enough to diagnose it without showing its
    // value.
    EXPECT_NE(lines.back().find("five_hour.utilization"), std::string::npos) << lines.back();
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("secret-looking"), std::string::npos) << line;
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }
}

TEST_F(ClaudeUsageServiceTest, AStoredCooldownForThisTokenRefusesWithoutSending) {
    answer(FakeUrlLoader::json(200, "{}"));
    const Date until = clock.now().adding(90);
    // Stores the cooldown by hand under the key of the request the service itself builds. The test
    // works only while makeRequest and fetchUsage lead to the same key.
    applyRequestCooldown(requestCooldownKey(service.makeRequest(kToken)), until, std::nullopt, clock);

    // The error carries the stored time unchanged, 90 seconds after the current fake time.
    EXPECT_EQ(fetchFailure().cooldownUntil, until);
    EXPECT_TRUE(loader->requests().empty());

    // A different token gives a different key, so one account's cooldown does not hold back
    // another's.
    EXPECT_NO_THROW(service.fetchUsage("another token"));
    // Moves exactly to the stored time, which shows that the end is exclusive: at 90 seconds the
    // request may go out again.
    clock.advance(90);
    EXPECT_NO_THROW(service.fetchUsage(kToken));
    // One request for the other token and one for kToken after the wait; the refused fetch added
    // none.
    EXPECT_EQ(loader->requests().size(), 2u);
}

TEST_F(ClaudeUsageServiceTest, TransportFailuresPassThrough) {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::notConnectedToInternet;
    answer(reply);
    // fetchFailure is not used here because it does not catch UrlError. The point is that the
    // loader's error arrives with its type and code intact.
    try {
        service.fetchUsage(kToken);
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::notConnectedToInternet);
    }
}

// The real loader against a local server: the rate-limit answer is recorded, and the next request
// is refused before it reaches the server.
TEST(ClaudeUsageServiceLoopbackTest, ARateLimitFromARealServerStopsTheNextRequestBeforeItIsSent) {
    TestEnvironment env;
    // The handler captures this string by reference, so it is declared before the server and
    // outlives it.
    const std::string body = R"({"error": "rate_limited"})";
    const LoopbackHttpServer server([&body](const std::string&, const std::string&) {
        return LoopbackHttpServer::jsonResponse(429, body, "Retry-After: 120\r\n");
    });

    // No clock is passed, so the times are compared with the system clock below. The port is read
    // from the running server, which therefore has to exist first.
    const ClaudeUsageService service(makeCurlUrlLoader(), 10,
                                     "http://127.0.0.1:" + std::to_string(server.port()) + "/api/oauth/usage");
    // Real time moves during the request, so the retry time cannot be predicted exactly. Readings
    // before and after it, each plus 120 seconds, give the bounds it must fall between.
    const Date before = SystemClock::shared().now();
    std::optional<Date> firstRetry;
    try {
        service.fetchUsage(kToken);
    } catch (const UsageRequestCooldownError& error) {
        firstRetry = error.retryAt();
    }
    const Date after = SystemClock::shared().now();
    // Must stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(firstRetry);
    EXPECT_GE(*firstRetry, before.adding(120));
    EXPECT_LE(*firstRetry, after.adding(120));

    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /api/oauth/usage HTTP/1.1\r\n")) << heads[0];
    // Including the line breaks on both sides ensures a match on a complete header line, not on
    // part of a longer one.
    EXPECT_NE(heads[0].find(std::string("\r\nAuthorization: Bearer ") + kToken + "\r\n"), std::string::npos);
    EXPECT_NE(heads[0].find("\r\nanthropic-beta: oauth-2025-04-20\r\n"), std::string::npos);

    try {
        service.fetchUsage(kToken);
        ADD_FAILURE() << "the second request went out";
    } catch (const UsageRequestCooldownError& error) {
        // An exact match shows that the first deadline was stored and is reused, not counted
        // afresh from the second attempt.
        EXPECT_EQ(error.retryAt(), *firstRetry);
    }
    EXPECT_EQ(server.heads().size(), 1u);
}

}  // namespace
}  // namespace tallimo
