/*
 * Drives the usage service against a scripted loader and a fake clock, so no request leaves the
 * process and cooldowns pass without waiting. Each test routes one or both endpoint addresses to a
 * prepared reply, calls a fetch, and then looks at three things: the result or exception, the
 * requests the loader recorded, and the log lines captured by the test environment. The two
 * endpoints have different headers, time-outs and log texts, and they cool down separately. The
 * last test covers the function that describes the structure of a JSON body without its values.
 */
#include "core/services/providers/codex/UsageService.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/UsageServiceError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::TestEnvironment;

constexpr const char* kUsageURL = "https://codex.example.test/backend-api/wham/usage";
constexpr const char* kCreditsURL = "https://codex.example.test/backend-api/wham/rate-limit-reset-credits";
// A recognisable text, because one test searches every log line for it.
constexpr const char* kToken = "codex-secret-token";

const std::string kUsageBody =
    R"({"plan_type": "pro", "rate_limit": {"primary_window": {"used_percent": 5, "limit_window_seconds": 18000}}})";
const std::string kCreditsBody =
    R"({"credits": [{"id": "rc", "reset_type": "weekly", "status": "available", "granted_at": "2025-03-01T08:00:00Z"}], "available_count": 1})";

// Needs the whole line to match, including the prefix put in front here. For lines that end in
// text this test does not fix, such as an error description, use loggedStartingWith.
bool logged(const std::string& line) {
    const auto lines = TestEnvironment::logLines();
    return std::find(lines.begin(), lines.end(), "UsageService: " + line) != lines.end();
}

bool loggedStartingWith(const std::string& prefix) {
    const auto lines = TestEnvironment::logLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with("UsageService: " + prefix); });
}

class CodexUsageServiceTest : public ::testing::Test {
protected:
    // Returns the error for comparison. A fetch that succeeds is recorded as a failure and gives
    // nullopt, which then also differs from the expected error; exceptions of other types are not
    // caught and end the test.
    template <class F>
    std::optional<UsageServiceError> serviceErrorOf(F fetch) {
        try {
            fetch();
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const UsageServiceError& error) {
            return error;
        }
        return std::nullopt;
    }

    TestEnvironment env;
    // Members are built in this order, and the service is made from the loader and the clock, so
    // both have to be declared before it.
    FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    UsageService service{loader, 60, clock, kUsageURL, kCreditsURL};
};

TEST_F(CodexUsageServiceTest, UsageRequestIsOneAuthenticatedGet) {
    loader->route(kUsageURL, FakeUrlLoader::json(200, kUsageBody));
    const UsageResponse usage = service.fetchUsage(kToken, "acct-1");
    EXPECT_EQ(usage.planType, "pro");

    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, kUsageURL);
    // The 60 given to the service in the fixture arrives as the time-out of the usage request.
    EXPECT_EQ(requests[0].timeoutSeconds, 60);
    EXPECT_EQ(requests[0].body, "");
    // The whole header list is compared, so an additional header would fail the test just as a
    // missing one would.
    const HttpHeaders expected = {
        {"Authorization", std::string("Bearer ") + kToken},
        {"Accept", "application/json"},
        {"ChatGPT-Account-Id", "acct-1"},
    };
    EXPECT_EQ(requests[0].headers, expected);

    EXPECT_TRUE(logged("Requesting usage; account header present: true"));
    EXPECT_TRUE(
        logged("Response status: 200, content-type: application/json, bytes: " + std::to_string(kUsageBody.size())));
    EXPECT_TRUE(logged("Usage response decoded successfully"));
    // The token goes out in the Authorization header but must not reach the log, so each captured
    // line is searched for it.
    for (const auto& line : TestEnvironment::logLines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// This request shares the token and the account with the usage request but has its own header set,
// and its time-out is 4 seconds although the fixture's service was made with 60.
TEST_F(CodexUsageServiceTest, ResetCreditsRequestHasItsOwnHeadersAndAFourSecondTimeout) {
    loader->route(kCreditsURL, FakeUrlLoader::json(200, kCreditsBody));
    const ResetCreditsResponse credits = service.fetchResetCredits(kToken, "acct-1");
    EXPECT_EQ(credits.availableCount, 1);
    ASSERT_EQ(credits.credits.size(), 1u);

    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, kCreditsURL);
    EXPECT_EQ(requests[0].timeoutSeconds, 4) << "fixed, whatever the service's time-out";
    const HttpHeaders expected = {
        {"Authorization", std::string("Bearer ") + kToken},
        {"Accept", "application/json"},
        {"OpenAI-Beta", "codex-1"},
        {"originator", "Codex Desktop"},
        {"ChatGPT-Account-ID", "acct-1"},
    };
    EXPECT_EQ(requests[0].headers, expected);
    EXPECT_TRUE(logged("Requesting reset-credit inventory"));
    EXPECT_TRUE(logged("Reset-credit response status: 200, bytes: " + std::to_string(kCreditsBody.size())));
    // One credit is in the body and its available_count is 1 as well, so this line does not tell
    // which of the two is logged.
    EXPECT_TRUE(logged("Decoded 1 available reset credits"));
}

// An identifier of blanks only is treated as none, while " acct-7 " is sent with its blanks. The
// log value follows a simpler rule, whether the identifier is empty, so the blank one logs true
// although no header goes out.
TEST_F(CodexUsageServiceTest, TheAccountHeaderIsSentOnlyForANonBlankIdentifierAndUntrimmed) {
    loader->route(kUsageURL, FakeUrlLoader::json(200, kUsageBody));
    loader->route(kCreditsURL, FakeUrlLoader::json(200, kCreditsBody));
    struct Case {
        std::string accountID;
        std::optional<std::string> sent;
        const char* logValue;
    };
    const Case cases[] = {
        {"", std::nullopt, "false"},
        {"  \t", std::nullopt, "true"},
        {"acct-7", "acct-7", "true"},
        {" acct-7 ", " acct-7 ", "true"},
    };
    for (const Case& c : cases) {
        // Requests and log lines are cleared in each round so that index 0 is this round's usage
        // request, index 1 its reset-credits request, and no earlier log line can satisfy the
        // check.
        loader->clearRequests();
        TestEnvironment::clearLogLines();
        service.fetchUsage(kToken, c.accountID);
        service.fetchResetCredits(kToken, c.accountID);
        const auto requests = loader->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("ChatGPT-Account-Id"), c.sent) << "[" << c.accountID << "]";
        // The look-up has to ignore case: the expected headers of the reset-credits request spell
        // this name with a final "ID".
        EXPECT_EQ(requests[1].header("ChatGPT-Account-Id"), c.sent) << "[" << c.accountID << "]";
        EXPECT_TRUE(logged(std::string("Requesting usage; account header present: ") + c.logValue)) << c.accountID;
    }
}

TEST_F(CodexUsageServiceTest, ARateLimitedUsageRequestCoolsDownWithoutStoppingTheResetCredits) {
    loader->route(kUsageURL, FakeUrlLoader::json(429, "{}"));
    loader->route(kCreditsURL, FakeUrlLoader::json(200, kCreditsBody));
    // A 429 without a Retry-After header cools down for 300 seconds. The end is computed before
    // the fetch, and the fake clock does not move by itself, so the comparison can be exact.
    const Date until = clock.now().adding(300);
    try {
        service.fetchUsage(kToken, "acct");
        ADD_FAILURE() << "no cooldown";
    } catch (const UsageRequestCooldownError& error) {
        EXPECT_EQ(error.retryAt(), until);
    }
    EXPECT_TRUE(logged("Network request failed: too many requests"));

    clock.advance(299);
    // At 299 seconds one second is left, so the fetch throws before anything is sent, and the
    // loader still has a single usage request. The reset-credits fetch for the same account goes
    // through, which shows that the two cooldowns are separate.
    EXPECT_THROW(service.fetchUsage(kToken, "acct"), UsageRequestCooldownError);
    EXPECT_EQ(loader->requestsTo(kUsageURL).size(), 1u) << "nothing is sent while cooling down";
    EXPECT_NO_THROW(service.fetchResetCredits(kToken, "acct"));

    // The reset-credits request has no network-failure log, even for its own cooldown.
    loader->route(kCreditsURL, FakeUrlLoader::json(503, "", {{"Retry-After", "60"}}));
    TestEnvironment::clearLogLines();
    // A 503 starts a cooldown here because it names a Retry-After; without that header it is
    // treated as an ordinary server error.
    EXPECT_THROW(service.fetchResetCredits(kToken, "other"), UsageRequestCooldownError);
    EXPECT_FALSE(loggedStartingWith("Network request failed"));
}

TEST_F(CodexUsageServiceTest, UsageFailuresMapToTheirErrorsAndLogLines) {
    struct Case {
        const char* name;
        FakeUrlLoader::Reply reply;
        UsageServiceError error;
        const char* logLine;  // a line that must appear (prefix)
    };
    // Paths are rewritten for this error: an empty path becomes "Root" and an index [0] becomes
    // "Index 0". In the case of the limit without a name, the first entry lacks both required keys
    // and the second lacks one; the error names limit_name of entry 0, so the first gap found
    // decides.
    const Case cases[] = {
        {"503 without Retry-After", FakeUrlLoader::json(503, "busy"), UsageServiceError::server(503, "busy"),
         "Usage endpoint returned status 503"},
        {"401", FakeUrlLoader::json(401, "{}"), UsageServiceError::unauthorized(),
         "Authentication rejected with status 401"},
        {"403", FakeUrlLoader::json(403, "{}"), UsageServiceError::unauthorized(),
         "Authentication rejected with status 403"},
        {"not JSON", FakeUrlLoader::json(200, "ok"), UsageServiceError::decoding("Root"),
         "JSON decoding failed: dataCorrupted path=Root description="},
        {"missing used_percent", FakeUrlLoader::json(200, R"({"rate_limit": {"primary_window": {}}})"),
         UsageServiceError::decoding("rate_limit.primary_window.used_percent"),
         "JSON decoding failed: keyNotFound key=used_percent path=rate_limit.primary_window.used_percent description="},
        {"limit without name", FakeUrlLoader::json(200, R"({"additional_rate_limits": [{}, {"rate_limit": {}}]})"),
         UsageServiceError::decoding("additional_rate_limits.Index 0.limit_name"),
         "JSON decoding failed: keyNotFound key=limit_name path=additional_rate_limits.Index 0.limit_name"},
        {"plan as number", FakeUrlLoader::json(200, R"({"plan_type": 3})"), UsageServiceError::decoding("plan_type"),
         "JSON decoding failed: typeMismatch expected=String path=plan_type description="},
    };
    for (const Case& c : cases) {
        TestEnvironment::clearLogLines();
        loader->route(kUsageURL, c.reply);
        // Each case uses an account of its own, so that nothing kept for one account can influence
        // the next case.
        EXPECT_EQ(serviceErrorOf([&] { service.fetchUsage(kToken, std::string("acct for ") + c.name); }), c.error)
            << c.name;
        EXPECT_TRUE(loggedStartingWith(c.logLine)) << c.name;
    }
    // The 503 without Retry-After recorded nothing: the same request goes out again.
    const auto sent = loader->requestsTo(kUsageURL).size();
    // The route still holds the reply of the last case, so this call fails with a decoding error,
    // which the helper catches and which is ignored here. Only the request count matters: a
    // cooldown would have left it unchanged.
    serviceErrorOf([&] { service.fetchUsage(kToken, "acct for 503 without Retry-After"); });
    EXPECT_EQ(loader->requestsTo(kUsageURL).size(), sent + 1);
}

// A negative count is valid JSON, so it is reported as an invalid response and not as a decoding
// error. A missing list or an unreadable date counts as decoding and carries the path.
TEST_F(CodexUsageServiceTest, ResetCreditFailuresMapToTheirErrors) {
    struct Case {
        const char* name;
        FakeUrlLoader::Reply reply;
        UsageServiceError error;
    };
    const Case cases[] = {
        {"negative count", FakeUrlLoader::json(200, R"({"credits": [], "available_count": -1})"),
         UsageServiceError::invalidResponse()},
        {"no credits", FakeUrlLoader::json(200, R"({"available_count": 0})"), UsageServiceError::decoding("credits")},
        {"date without zone",
         FakeUrlLoader::json(
             200,
             R"({"credits": [{"id": "a", "reset_type": "w", "status": "available", "granted_at": "2025-03-01T08:00:00"}], "available_count": 1})"),
         UsageServiceError::decoding("credits.Index 0.granted_at")},
        {"401", FakeUrlLoader::json(401, ""), UsageServiceError::unauthorized()},
        {"500", FakeUrlLoader::json(500, "oops"), UsageServiceError::server(500, "oops")},
    };
    for (const Case& c : cases) {
        loader->route(kCreditsURL, c.reply);
        EXPECT_EQ(serviceErrorOf([&] { service.fetchResetCredits(kToken, std::string("acct for ") + c.name); }),
                  c.error)
            << c.name;
    }
    // The log is not cleared between the cases, so this finds the line left by the date without a
    // zone. Its description repeats the text that could not be read.
    EXPECT_TRUE(
        loggedStartingWith("Reset-credit JSON decoding failed: dataCorrupted path=credits.Index 0.granted_at "
                           "description=Invalid ISO-8601 date: 2025-03-01T08:00:00"));
}

TEST_F(CodexUsageServiceTest, TransportFailuresOfTheUsageRequestAreLoggedAndPassedOn) {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::timedOut;
    loader->route(kUsageURL, reply);
    // A transport error reaches the caller with its own type; it is not wrapped in a
    // UsageServiceError.
    EXPECT_THROW(service.fetchUsage(kToken, ""), UrlError);
    EXPECT_TRUE(loggedStartingWith("Network request failed: "));

    // This reply is built without headers, so the log has to say that the content type is missing.
    // The fetch succeeds with the same account and an unmoved clock, which shows that the time-out
    // before it started no cooldown.
    loader->route(kUsageURL, FakeUrlLoader::Reply{.status = 200, .body = kUsageBody});
    TestEnvironment::clearLogLines();
    service.fetchUsage(kToken, "");
    EXPECT_TRUE(loggedStartingWith("Response status: 200, content-type: missing, bytes: "));
}

TEST(CodexUsageJsonShapeTest, DescribesStructureNeverValues) {
    struct Case {
        std::string body;
        std::string shape;
    };
    // A list shows its full count but describes only its first five elements, so seven numbers
    // give count=7 and five entries. Object keys come out sorted. The integers 0 and 1 are
    // described as bool, which is why the other cases use larger numbers. String length counts
    // characters: "é" is two bytes in UTF-8 but has length 1. A bare number or string at the top
    // level is treated as not valid JSON.
    const Case cases[] = {
        {"{}", "{}"},
        {"[2, 3, 4, 5, 6, 7, 8]", "[count=7; number, number, number, number, number]"},
        {R"({"b": "xy", "a": null})", "{a: null, b: string(length=2)}"},
        {"[]", "[count=0; ]"},
        {R"([true, 0, 1, 2.5, "é"])", "[count=5; bool, bool, bool, number, string(length=1)]"},
        {R"({"rate": {"primary": {"used": 5}}, "list": [{}]})",
         "{list: [count=1; {}], rate: {primary: {used: number}}}"},
        {"ok", "<not valid JSON>"},
        {"12", "<not valid JSON>"},
        {R"("text")", "<not valid JSON>"},
    };
    for (const Case& c : cases) EXPECT_EQ(UsageService::jsonShape(c.body), c.shape) << c.body;

    // The description is limited to 4000 characters. The object has 3000 keys, all of which would
    // be described at twelve or more characters each, so it is cut at exactly 4000. The list has
    // 2000 elements but only five of them are described, so only the upper bound can be asserted
    // for it.
    std::string big = "[";
    for (int i = 0; i < 2000; ++i) big += std::string(i ? "," : "") + "[[[[1]]]]";
    std::string wide = "{";
    for (int i = 0; i < 3000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 2";
    wide += "}";
    EXPECT_EQ(UsageService::jsonShape(wide).size(), 4000u);
    EXPECT_LE(UsageService::jsonShape(big + "]").size(), 4000u);
}

}  // namespace
}  // namespace tallimo
