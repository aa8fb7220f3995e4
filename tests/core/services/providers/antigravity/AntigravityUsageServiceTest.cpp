/*
 * Tests AntigravityUsageService from the single request up to a complete fetch with stored
 * credentials. The lower layer posts to the daily host and turns to the production host for some
 * failures, while rate limits put a host into a cooldown that is kept in a folder. Above it, the
 * summary fetch runs a required quota request beside an optional plan request, and two parsers
 * turn the bodies into windows and a plan name. The top layer loads the record, renews its token
 * under a file lock when needed, saves it and then asks for the quota. A scripted loader and a
 * fake clock stand in for network and time.
 */
#include "core/services/providers/antigravity/AntigravityUsageService.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "core/services/credentials/CredentialRefreshLock.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeUrlLoader;
using Kind = AntigravityWindowKind;
using Window = AntigravityUsage::Window;
using Service = AntigravityUsageService;
using namespace std::chrono_literals;

const Date kUsageNow{700000000};
const char* kUsageSecret = "test-client-secret";
// A quarter remaining is expected to be reported as 75 percent used.
const char* kQuotaBody =
    R"({"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":0.25,"resetTime":"2023-03-08T12:00:00Z"}]}]})";
const char* kPlanBody = R"({"paidTier":{"name":"Google AI Pro"}})";

// An answer whose body says nothing, for the cases that the status alone decides.
FakeUrlLoader::Reply status(int code, HttpHeaders headers = {}) {
    return FakeUrlLoader::json(code, "{}", std::move(headers));
}

// Stands for a host that never answered, so there is an error in place of a status.
FakeUrlLoader::Reply transportFailure() {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::cannotFindHost;
    return reply;
}

// Keeps the "Bearer " prefix, and gives an empty string when the header is missing, so a request
// without a token shows up in a comparison.
std::string bearer(const HttpRequest& request) { return request.header("Authorization").value_or(""); }

class AntigravityUsageServiceTest : public ::testing::Test {
protected:
    // Declared before the service, whose cooldown folder lies below this environment's root, so it
    // also outlives the service.
    testing::TestEnvironment environment;
    testing::FakeClock clock{kUsageNow};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // The service has no loader of its own; each call is handed one. That lets a test replace the
    // loader halfway while the cooldowns stay.
    Service service{20, clock, environment.root() / "cooldowns", kUsageSecret};
    // The order of the list is the order of asking: the daily host first, the production host as
    // the fallback.
    const std::string daily = Service::cloudCodeBaseURLs().at(0);
    const std::string production = Service::cloudCodeBaseURLs().at(1);

    std::string quotaURL(const std::string& base) const { return base + "/" + Service::kQuotaMethod; }
    std::string planURL(const std::string& base) const { return base + "/" + Service::kPlanMethod; }

    // The bare request with its choice of host, without the plan request or any parsing, so the
    // recorded requests belong to the quota alone.
    std::string postQuota() const {
        return service.post(Service::kQuotaMethod, "tok", Service::kQuotaUserAgent, *loader);
    }
};

TEST_F(AntigravityUsageServiceTest, RequestsCarryTheTokenTheirAgentAndAnEmptyObject) {
    loader->route(quotaURL(daily), FakeUrlLoader::json(200, kQuotaBody));
    loader->route(planURL(daily), FakeUrlLoader::json(200, kPlanBody));

    const AntigravityUsage usage = service.fetchQuotaSummary("tok", *loader);
    // The remaining 0.25 becomes 100 * (1 - 0.25) = 75 used, the reset text is 1678276800 in Unix
    // seconds, and the plan loses its "Google AI " prefix.
    EXPECT_EQ(usage, (AntigravityUsage{{{Kind::geminiSession, 75, Date::fromUnix(1678276800)}}, "Pro"}));

    const auto quota = loader->requestsTo(quotaURL(daily));
    const auto plan = loader->requestsTo(planURL(daily));
    ASSERT_EQ(quota.size(), 1u);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(quota[0].method, "POST");
    EXPECT_EQ(quota[0].body, "{}");
    EXPECT_EQ(quota[0].timeoutSeconds, 20);
    // The cap travels with the request, so the loader knows the limit too.
    EXPECT_EQ(quota[0].maxBodyBytes, Service::kMaxBodyBytes);
    EXPECT_EQ(quota[0].headers, (HttpHeaders{{"Authorization", "Bearer tok"},
                                             {"Content-Type", "application/json"},
                                             {"Accept", "application/json"},
                                             {"User-Agent", "antigravity"}}));
    // Quota and plan requests name different agents, so the two must not share one header set.
    EXPECT_EQ(plan[0].header("User-Agent"), "agy");
    // Given just the base address, this covers quota and plan requests alike.
    EXPECT_TRUE(loader->requestsTo(production).empty());
}

TEST_F(AntigravityUsageServiceTest, TheProductionHostAnswersWhenTheDailyHostFails) {
    struct Case {
        const char* name;
        FakeUrlLoader::Reply dailyReply;
        std::optional<FakeUrlLoader::Reply> productionReply;
        std::optional<AntigravityError> expectedError;  // none: success (or a transport error, below)
        bool expectTransportError;
        bool productionAsked;
    };
    using C = AntigravityError::Case;
    // A refusal of the token ends the request, while server failures, a 404 and transport failures
    // move on to the other host. When both fail, the last failure is reported: 500 then 502 gives
    // 502, and 500 then a transport error gives the transport error. A 503 moves on only because
    // it lacks Retry-After; with that header it would start a cooldown.
    const Case cases[] = {
        {"404 then 200", status(404), FakeUrlLoader::json(200, "{\"ok\":1}"), std::nullopt, false, true},
        {"503 without Retry-After then 200", status(503), FakeUrlLoader::json(200, "{\"ok\":1}"), std::nullopt, false,
         true},
        {"transport then 200", transportFailure(), FakeUrlLoader::json(200, "{\"ok\":1}"), std::nullopt, false, true},
        {"401 ends at once", status(401), std::nullopt, AntigravityError(C::unauthorized), false, false},
        {"403 ends at once", status(403), std::nullopt, AntigravityError(C::forbidden), false, false},
        {"both fail: production's status", status(500), status(502), AntigravityError::server(502), false, true},
        {"transport then 500", transportFailure(), status(500), AntigravityError::server(500), false, true},
        {"500 then transport", status(500), transportFailure(), std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new loader drops the routes and requests of the row before. The service can stay,
        // because no row here starts a cooldown.
        loader = std::make_shared<FakeUrlLoader>();
        loader->route(quotaURL(daily), c.dailyReply);
        if (c.productionReply) loader->route(quotaURL(production), *c.productionReply);

        if (c.expectedError) {
            EXPECT_EQ(testing::caught<AntigravityError>([&] { postQuota(); }), c.expectedError);
        } else if (c.expectTransportError) {
            EXPECT_TRUE(testing::caught<UrlError>([&] { postQuota(); }));
        } else {
            EXPECT_EQ(postQuota(), "{\"ok\":1}");
        }
        // Tells a request that ended at the daily host from one that went on, even where the error
        // alone would look the same.
        EXPECT_EQ(loader->requestsTo(quotaURL(production)).size(), c.productionAsked ? 1u : 0u);
    }
}

TEST_F(AntigravityUsageServiceTest, RateLimitsCoolDownTheirHostWithoutAskingTheOther) {
    // The last argument limits the route to one answer, so the daily host stops refusing after the
    // first request.
    loader->route(quotaURL(daily), status(429), std::nullopt, 1);
    loader->route(quotaURL(production), FakeUrlLoader::json(200, "{}"));

    // The reply has no Retry-After, so the default of 300 seconds applies.
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { postQuota(); }),
              UsageRequestCooldownError(kUsageNow.adding(300)));
    // A rate limit does not count as a failure that the other host may make good, although that
    // host would have answered.
    EXPECT_TRUE(loader->requestsTo(production).empty());

    // Within the cooldown nothing is sent at all.
    loader->clearRequests();
    clock.advance(299);
    // At 299 of 300 seconds the host still rests, and the date is the first one: asking during a
    // cooldown does not extend it.
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { postQuota(); }),
              UsageRequestCooldownError(kUsageNow.adding(300)));
    EXPECT_TRUE(loader->requests().empty());

    // Afterwards the daily host is asked again (its route is used up, so production answers).
    clock.advance(2);
    // The clock now stands at 301 seconds, one past the end of the cooldown.
    EXPECT_EQ(postQuota(), "{}");
    EXPECT_EQ(loader->requestsTo(daily).size(), 1u);
}

TEST_F(AntigravityUsageServiceTest, A503WithRetryAfterCoolsDownForThatLong) {
    // The header's 120 seconds replace the default of 300.
    loader->route(quotaURL(daily), status(503, {{"Retry-After", "120"}}));
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { postQuota(); }),
              UsageRequestCooldownError(kUsageNow.adding(120)));
    EXPECT_TRUE(loader->requestsTo(production).empty());
}

TEST_F(AntigravityUsageServiceTest, BodiesAboveOneMebibyteAreRefusedWithoutTheOtherHost) {
    // Blanks are enough, since post hands the body back unparsed. Exactly the cap must pass, and
    // one byte more must fail.
    const std::string atLimit(Service::kMaxBodyBytes, ' ');
    loader->route(quotaURL(daily), FakeUrlLoader::json(200, atLimit), std::nullopt, 1);
    EXPECT_EQ(postQuota(), atLimit);

    // Takes over from the first route, which was good for a single answer.
    loader->route(quotaURL(daily), FakeUrlLoader::json(200, atLimit + " "));
    loader->route(quotaURL(production), FakeUrlLoader::json(200, "{}"));
    // An oversized success is an unusable answer and not a host failure, so the production host's
    // good reply stays unused.
    EXPECT_EQ(testing::caught<AntigravityError>([&] { postQuota(); }),
              AntigravityError(AntigravityError::Case::invalidResponse));
    EXPECT_TRUE(loader->requestsTo(production).empty());
}

// Only a success's body is capped: an answer far over the cap is judged by its status first, so a
// rate limit still cools its host down, a refusal still ends the request and a server failure
// still lets the other host answer.
TEST_F(AntigravityUsageServiceTest, AnAnswerOverTheCapIsJudgedByItsStatusFirst) {
    const std::string huge(2 * 1024 * 1024, ' ');
    using C = AntigravityError::Case;
    struct Case {
        const char* name;
        FakeUrlLoader::Reply dailyReply;
        std::optional<AntigravityError> expectedError;  // none: the production host's answer, or a cooldown
        // Seconds from now until the host may be asked again; none when the row starts no
        // cooldown.
        std::optional<double> cooldown;
        bool productionAsked;
    };
    const Case cases[] = {
        {"429", FakeUrlLoader::json(429, huge, {{"Retry-After", "120"}}), std::nullopt, 120, false},
        {"401", FakeUrlLoader::json(401, huge), AntigravityError(C::unauthorized), std::nullopt, false},
        {"403", FakeUrlLoader::json(403, huge), AntigravityError(C::forbidden), std::nullopt, false},
        {"500", FakeUrlLoader::json(500, huge), std::nullopt, std::nullopt, true},
        {"200", FakeUrlLoader::json(200, huge), AntigravityError(C::invalidResponse), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cooldowns live in this folder and outlast the loader. Without the removal, the 429 row
        // would leave the daily host resting and the next rows would fail before sending anything.
        std::filesystem::remove_all(environment.root() / "cooldowns");
        loader = std::make_shared<FakeUrlLoader>();
        loader->route(quotaURL(daily), c.dailyReply);
        loader->route(quotaURL(production), FakeUrlLoader::json(200, "{\"ok\":1}"));

        if (c.cooldown) {
            EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { postQuota(); }),
                      UsageRequestCooldownError(kUsageNow.adding(*c.cooldown)));
            loader->clearRequests();
            // The second call proves that the cooldown was recorded and not merely thrown: it
            // fails with the same date, and nothing is sent.
            EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { postQuota(); }),
                      UsageRequestCooldownError(kUsageNow.adding(*c.cooldown)));
            EXPECT_TRUE(loader->requests().empty());
        } else if (c.expectedError) {
            EXPECT_EQ(testing::caught<AntigravityError>([&] { postQuota(); }), c.expectedError);
        } else {
            // The oversized 500 does not count as an invalid response; its status sends the
            // request on to the production host.
            EXPECT_EQ(postQuota(), "{\"ok\":1}");
        }
        EXPECT_EQ(loader->requestsTo(quotaURL(production)).size(), c.productionAsked ? 1u : 0u);
    }
}

TEST_F(AntigravityUsageServiceTest, ThePlanIsOptionalButTheQuotaIsNot) {
    // A failing plan request leaves only the plan name out.
    loader->route(quotaURL(daily), FakeUrlLoader::json(200, R"({"groups":[{}]})"));
    // The plan fails on both hosts, in two different ways: a server failure first, then a rate
    // limit. Neither may reach the caller.
    loader->route(planURL(daily), status(500));
    loader->route(planURL(production), status(429));
    EXPECT_EQ(service.fetchQuotaSummary("tok", *loader), (AntigravityUsage{{}, std::nullopt}));

    // Groups without buckets still carry the plan name.
    loader->route(planURL(daily), FakeUrlLoader::json(200, kPlanBody));
    // The newer route answers before the older 500, so the plan now comes from the daily host and
    // the production host is not needed.
    EXPECT_EQ(service.fetchQuotaSummary("tok", *loader), (AntigravityUsage{{}, "Pro"}));

    // An unreadable summary fails even with a plan.
    loader->route(quotaURL(daily), FakeUrlLoader::json(200, R"({"groups":{}})"));
    // Here groups is an object where an array is required. That differs from an array without
    // buckets, which is a valid empty summary.
    EXPECT_EQ(testing::caught<AntigravityError>([&] { service.fetchQuotaSummary("tok", *loader); }),
              AntigravityError(AntigravityError::Case::invalidResponse));
}

TEST_F(AntigravityUsageServiceTest, AFailedQuotaRequestCancelsThePlanRequest) {
    FakeUrlLoader::Reply hanging;
    // This reply ends only through cancellation, so the test can return only if the failing quota
    // request cancels its sibling.
    hanging.blockUntilCancelled = true;
    loader->route(planURL(daily), hanging);
    loader->route(quotaURL(daily), status(401));
    // The plan request never answers: a fetch that left it running would not return.
    EXPECT_EQ(testing::caught<AntigravityError>([&] { service.fetchQuotaSummary("tok", *loader); }),
              AntigravityError(AntigravityError::Case::unauthorized));
}

TEST_F(AntigravityUsageServiceTest, CancellationStopsBothRequests) {
    FakeUrlLoader::Reply hanging;
    hanging.blockUntilCancelled = true;
    loader->route(planURL(daily), hanging);
    loader->route(quotaURL(daily), hanging);
    // Outlives the thread that stops it, which is joined before the test ends.
    std::stop_source source;
    // Stopped once both requests are out, each waiting for an answer that never comes.
    std::thread canceller([&] {
        // Bounds the wait: if the second request never goes out, the stop still comes after a
        // minute and the test fails instead of hanging.
        const auto guard = std::chrono::steady_clock::now() + 1min;
        while (loader->requests().size() < 2 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
        source.request_stop();
    });
    EXPECT_TRUE(
        testing::caught<CancelledError>([&] { service.fetchQuotaSummary("tok", *loader, source.get_token()); }));
    // Has to happen before the thread object goes out of scope, since destroying a joinable
    // std::thread ends the program.
    canceller.join();
    // A cancelled request is no transport failure, so it must not move on to the other host.
    EXPECT_TRUE(loader->requestsTo(production).empty());
}

TEST(AntigravityQuotaSummaryTest, ReadsBucketsIntoWindowsInKindOrder) {
    const Date reset = Date::fromUnix(1678276800);  // 2023-03-08T12:00:00Z
    struct Case {
        const char* name;
        const char* body;
        // Nothing means that the summary could not be read. An empty list means that it was read
        // but held no usable bucket, and the service treats the two differently.
        std::optional<std::vector<Window>> expected;
    };
    // Windows hold the used share, 100 * (1 - remaining), after clamping: -0.5 counts as 0 and
    // gives 100, while 1.7 counts as 1 and gives 0. The row with 0.9 spells out the calculation
    // because its floating-point result is not exactly 10. Where a kind appears three times, true
    // is skipped, the text "0.4" gives 60, and the later 0 is ignored. C number parsing would take
    // "0x1p-1" and "nan", so those rows demand a stricter reading. A bad reset time costs only the
    // date, never the window.
    const Case cases[] = {
        {"response groups win over top-level groups",
         R"({"response":{"groups":[{"buckets":[{"bucketId":"3p-5h","remainingFraction":1}]}]},
             "groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":0}]}]})",
         std::vector<Window>{{Kind::otherSession, 0, std::nullopt}}},
        {"response without groups falls back to the top level",
         R"({"response":{},"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":0}]}]})",
         std::vector<Window>{{Kind::geminiSession, 100, std::nullopt}}},
        {"kind order, whatever the bucket order",
         R"({"groups":[{"buckets":[{"bucketId":"3p-weekly","remainingFraction":0.5}]},
                       {"buckets":[{"bucketId":"gemini-weekly","remainingFraction":0.9},
                                   {"bucketId":"gemini-5h","remainingFraction":0.25}]}]})",
         std::vector<Window>{{Kind::geminiSession, 75, std::nullopt},
                             {Kind::geminiWeekly, 100 * (1 - 0.9), std::nullopt},
                             {Kind::otherWeekly, 50, std::nullopt}}},
        {"the first usable bucket of a kind wins",
         R"({"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":true},
                                   {"bucketId":"gemini-5h","remainingFraction":"0.4"},
                                   {"bucketId":"gemini-5h","remainingFraction":0}]}]})",
         std::vector<Window>{{Kind::geminiSession, 60, std::nullopt}}},
        {"fractions outside 0...1 are clamped",
         R"({"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":-0.5},
                                   {"bucketId":"3p-5h","remainingFraction":1.7}]}]})",
         std::vector<Window>{{Kind::geminiSession, 100, std::nullopt}, {Kind::otherSession, 0, std::nullopt}}},
        {"numeric text is trimmed; other text is skipped",
         R"({"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":" 0.5\n"},
                                   {"bucketId":"3p-5h","remainingFraction":"0x1p-1"},
                                   {"bucketId":"3p-weekly","remainingFraction":"nan"}]}]})",
         std::vector<Window>{{Kind::geminiSession, 50, std::nullopt}}},
        {"reset times with and without fraction; a bare date gives none",
         R"({"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":1,"resetTime":" 2023-03-08T12:00:00Z "},
                                   {"bucketId":"gemini-weekly","remainingFraction":1,"resetTime":"2023-03-08T12:00:00.500Z"},
                                   {"bucketId":"3p-5h","remainingFraction":1,"resetTime":"2023-03-08"},
                                   {"bucketId":"3p-weekly","remainingFraction":1,"resetTime":12}]}]})",
         std::vector<Window>{{Kind::geminiSession, 0, reset},
                             {Kind::geminiWeekly, 0, reset.adding(0.5)},
                             {Kind::otherSession, 0, std::nullopt},
                             {Kind::otherWeekly, 0, std::nullopt}}},
        {"unknown, non-text and differently cased ids are skipped",
         R"({"groups":[{"buckets":[{"bucketId":"Gemini-5h","remainingFraction":0},{"bucketId":5,"remainingFraction":0},
                                   {"remainingFraction":0}]}]})",
         std::vector<Window>{}},
        {"groups whose buckets are not objects add none",
         R"({"groups":[{"buckets":[1]},{"buckets":{}},{"buckets":[{"bucketId":"3p-5h","remainingFraction":0.5}]}]})",
         std::vector<Window>{{Kind::otherSession, 50, std::nullopt}}},
        {"no groups at all", R"({"response":{"groups":[]}})", std::vector<Window>{}},
        {"missing groups", R"({"response":{}})", std::nullopt},
        {"groups not an array of objects", R"({"groups":[{}, 3]})", std::nullopt},
        {"groups under response not an array", R"({"response":{"groups":{}},"groups":[]})", std::nullopt},
        {"not an object", "[]", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Service::parseQuotaSummary(c.body), c.expected) << c.name;
    }
}

TEST(AntigravityQuotaSummaryTest, PlanNamePrefersThePaidTierAndDropsTheBrandPrefix) {
    // A paid tier with a name in text form wins even if that name is blank, so three spaces give
    // no plan instead of falling back to "Free". The fallback applies when the paid tier is not an
    // object or has no name. The prefix is matched with its case and its trailing space.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"paidTier":{"name":"Google AI Ultra"},"currentTier":{"name":"Free"}})", "Ultra"},
        {R"({"paidTier":{"name":"  Standard \n"}})", "Standard"},
        {R"({"paidTier":{"name":"   "},"currentTier":{"name":"Free"}})", std::nullopt},
        {R"({"paidTier":{"id":"x"},"currentTier":{"name":"Free Tier"}})", "Free Tier"},
        {R"({"paidTier":"Pro","currentTier":{"name":"Free"}})", "Free"},
        {R"({"currentTier":{"name":"Google AI "}})", "Google AI"},  // trimmed first, so no prefix is left to drop
        {R"({"currentTier":{"name":"google ai Pro"}})", "google ai Pro"},
        {R"({"currentTier":{"name":5}})", std::nullopt},
        {R"({})", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
    };
    // A body that cannot be read gives no name and no error, which suits a request whose failure
    // is tolerated.
    for (const auto& [body, expected] : cases) EXPECT_EQ(Service::parsePlanName(body), expected) << body;
}

// The fetch entry with a stored record, the keyring stand-in being this fixture.
class AntigravityFetchUsageTest : public AntigravityUsageServiceTest {
protected:
    // Names the lock file, so tests that look for the file or hold the lock build the same path
    // from it.
    static constexpr const char* kLockName = "connection-0f8fad5b-d9cb-469f-a165-70867728950e";

    // Guards stored, which the load and save callbacks may touch on another thread than the test's
    // own.
    mutable std::mutex storeMutex;
    std::optional<AntigravityCredentials> stored;
    std::atomic<int> loads{0};
    // Renewed records in the order they were saved. It has no lock, so tests read it after the
    // fetch has returned or its thread was joined.
    std::vector<AntigravityCredentials> saved;
    bool saveFails = false;

    // A type that the service cannot know, so catching it proves that the callback's own exception
    // came through unchanged.
    struct SaveFailure : Error {
        std::string message() const override { return "keyring refused"; }
    };

    // Used both by tests, to play a sign-in or another process, and by the save callback.
    void store(AntigravityCredentials record) {
        std::lock_guard lock(storeMutex);
        stored = std::move(record);
    }

    // Runs the complete fetch against the fixture's record. The service gets callbacks and not a
    // value, so it can load again after waiting for the lock or after a refusal and see what
    // changed meanwhile.
    AntigravityUsage fetch(std::stop_token stop = {}) {
        return service.fetchUsage(
            kLockName, loader,
            [this] {
                ++loads;
                std::lock_guard lock(storeMutex);
                return stored;
            },
            [this](const AntigravityCredentials& record) {
                // Throws before anything is recorded, so a failed save leaves stored and saved as
                // they were.
                if (saveFails) throw SaveFailure();
                saved.push_back(record);
                store(record);
            },
            stop);
    }

    // Covers the daily host alone. Newer routes answer first, and times limits how often this one
    // does, which lets a test script a refusal followed by a success.
    void answerQuota(int code, const std::string& body = kQuotaBody, std::optional<int> times = std::nullopt) {
        loader->route(quotaURL(daily), FakeUrlLoader::json(code, body), std::nullopt, times);
    }
    void answerToken(int code, const std::string& body) {
        loader->route(AntigravityTokenClient::tokenEndpoint(), FakeUrlLoader::json(code, body), "POST");
    }
    // The tokens sent to the daily host in order of asking, which shows both how many attempts
    // were made and which record each one used.
    std::vector<std::string> quotaTokens() const {
        std::vector<std::string> tokens;
        for (const auto& request : loader->requestsTo(quotaURL(daily))) tokens.push_back(bearer(request));
        return tokens;
    }
    size_t tokenRequests() const { return loader->requestsTo(AntigravityTokenClient::tokenEndpoint()).size(); }
};

TEST_F(AntigravityFetchUsageTest, NothingUsableStoredMeansNotSignedInWithoutARequest) {
    const auto notSignedIn = AntigravityError(AntigravityError::Case::notSignedIn);
    // Nothing has been stored yet, so the load callback returns no record.
    EXPECT_EQ(testing::caught<AntigravityError>([&] { fetch(); }), notSignedIn);
    // A valid access token is not enough: without a refresh token the record counts as not signed
    // in, even with an hour left.
    store({"valid-access", "", kUsageNow.adding(3600), "me@example.com"});
    EXPECT_EQ(testing::caught<AntigravityError>([&] { fetch(); }), notSignedIn);
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(AntigravityFetchUsageTest, RenewsOnlyATokenThatExpiresWithinTheLead) {
    answerQuota(200);
    answerToken(200, R"({"access_token":"renewed","expires_in":3600})");

    // One second outside the lead of 300, so the token is used as it is.
    store({"fresh", "refresh", kUsageNow.adding(301), "me@example.com"});
    EXPECT_EQ(fetch().windows.size(), 1u);
    EXPECT_EQ(tokenRequests(), 0u);
    EXPECT_EQ(quotaTokens(), std::vector<std::string>{"Bearer fresh"});

    loader->clearRequests();
    // One second inside the lead, so the renewal has to come before the quota request.
    store({"stale", "refresh", kUsageNow.adding(299), "me@example.com"});
    fetch();
    ASSERT_EQ(tokenRequests(), 1u);
    EXPECT_EQ(quotaTokens(), std::vector<std::string>{"Bearer renewed"});
    ASSERT_EQ(saved.size(), 1u);
    // The reply brought no refresh token or address, so both come from the old record, and the
    // expiry is 3600 seconds from the fake now.
    EXPECT_EQ(saved[0], (AntigravityCredentials{"renewed", "refresh", kUsageNow.adding(3600), "me@example.com"}));
    // The renewal used the injected secret, and the lock file stays for later renewals.
    EXPECT_NE(
        loader->requestsTo(AntigravityTokenClient::tokenEndpoint())[0].body.find("client_secret=test-client-secret"),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(*Container::appGroupFolder() / CredentialRefreshLock::fileName(kLockName)));
}

TEST_F(AntigravityFetchUsageTest, ATokenRenewedByTheOtherProcessWhileWaitingIsUsedAsItIs) {
    answerQuota(200);
    answerToken(200, R"({"access_token":"ours","expires_in":3600})");
    // Ten seconds left is within the lead, so the fetch must go for the lock.
    store({"stale", "refresh", kUsageNow.adding(10), ""});

    std::optional<AntigravityUsage> usage;
    // The widget host holds the lock while it renews.
    std::optional<FileLock> widgetLock;
    // The same path that the service derives from the name, so the two really compete for one
    // file.
    widgetLock.emplace(*Container::appGroupFolder() / CredentialRefreshLock::fileName(kLockName));
    ASSERT_TRUE(widgetLock->held());
    std::thread app([&] { usage = fetch(); });
    // The fetch must already be waiting, which means that it has seen the stale token. Storing the
    // new record earlier would let it skip the lock, and the second look at the record would go
    // untested.
    EXPECT_TRUE(testing::waitForLockWaiters(1));
    // Has to come before the release, as the fetch loads the record again once it holds the lock.
    store({"theirs", "refresh2", kUsageNow.adding(3600), ""});
    widgetLock.reset();
    // After the join, usage and saved can be read without a lock.
    app.join();
    ASSERT_TRUE(usage);
    // The record read under the lock was fresh, so no renewal was sent. A second one could have
    // spent a refresh token that the other process had already replaced.
    EXPECT_EQ(tokenRequests(), 0u);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(quotaTokens(), std::vector<std::string>{"Bearer theirs"});
}

TEST_F(AntigravityFetchUsageTest, ARefusedTokenIsRenewedOnceAndAskedAgainFromTheDailyHost) {
    // Far from expiry, so only the refusal can cause the renewal.
    store({"old", "refresh", kUsageNow.adding(3600), "me@example.com"});
    answerToken(200, R"({"access_token":"new","expires_in":3600})");

    answerQuota(200);
    answerQuota(401, "{}", 1);  // later routes answer first
    EXPECT_EQ(fetch().windows.size(), 1u);
    // The second attempt goes back to the daily host, with the renewed token.
    EXPECT_EQ(quotaTokens(), (std::vector<std::string>{"Bearer old", "Bearer new"}));
    EXPECT_EQ(tokenRequests(), 1u);

    // A second refusal is the result: there is no third attempt.
    loader = std::make_shared<FakeUrlLoader>();
    // The first half saved "new", so this half begins with that token and renews it to "newer".
    answerToken(200, R"({"access_token":"newer","expires_in":3600})");
    answerQuota(403);
    EXPECT_EQ(testing::caught<AntigravityError>([&] { fetch(); }), AntigravityError(AntigravityError::Case::forbidden));
    // A 403 triggers the single renewal just as the 401 did, and the second 403 is then handed to
    // the caller.
    EXPECT_EQ(quotaTokens(), (std::vector<std::string>{"Bearer new", "Bearer newer"}));
    // The optional plan request may still reach the other host before it is cancelled; the quota never does.
    EXPECT_TRUE(loader->requestsTo(quotaURL(production)).empty());
}

TEST_F(AntigravityFetchUsageTest, AfterARefusalAFreshTokenOfTheOtherProcessIsUsedWithoutRenewal) {
    store({"old", "refresh", kUsageNow.adding(3600), ""});
    // The handler plays the other process: it stores a new record while it refuses the old token,
    // so the change is in place before the service learns of the refusal.
    loader->route([this](const HttpRequest& request) { return request.url.starts_with(quotaURL(daily)); },
                  [this](const HttpRequest& request) {
                      if (bearer(request) == "Bearer old") {
                          store({"theirs", "refresh", kUsageNow.adding(3600), ""});
                          return FakeUrlLoader::json(401, "{}");
                      }
                      return FakeUrlLoader::json(200, kQuotaBody);
                  });
    fetch();
    // The loaded token differs from the refused one and has an hour left, so neither reason for a
    // renewal holds.
    EXPECT_EQ(tokenRequests(), 0u);
    EXPECT_EQ(quotaTokens(), (std::vector<std::string>{"Bearer old", "Bearer theirs"}));
}

TEST_F(AntigravityFetchUsageTest, OtherQuotaFailuresPassUnchangedWithoutRenewal) {
    store({"old", "refresh", kUsageNow.adding(3600), ""});
    answerQuota(500);
    loader->route(quotaURL(production), status(502));
    // Both hosts fail, so the production host's 502 is the result. It says nothing about the
    // token, which is why no renewal follows.
    EXPECT_EQ(testing::caught<AntigravityError>([&] { fetch(); }), AntigravityError::server(502));
    EXPECT_EQ(tokenRequests(), 0u);
}

TEST_F(AntigravityFetchUsageTest, FailedRenewalsAndSavesSendNoQuotaRequest) {
    answerQuota(200);
    const AntigravityCredentials stale{"stale", "refresh", kUsageNow.adding(10), ""};

    store(stale);
    answerToken(400, R"({"error":"invalid_grant"})");
    // The refused grant is reported as it is, instead of trying the old token, which still has ten
    // seconds left.
    EXPECT_EQ(testing::caught<AntigravityError>([&] { fetch(); }),
              AntigravityError(AntigravityError::Case::unauthorized));
    // A failed renewal must not damage the record, as nothing else holds the refresh token.
    EXPECT_EQ(stored, stale);

    answerToken(200, R"({"access_token":"renewed"})");
    saveFails = true;
    // The renewal itself works this time, but its result cannot be stored. The fetch fails with
    // the callback's error and does not go on with a token that exists only in memory.
    EXPECT_TRUE(testing::caught<SaveFailure>([&] { fetch(); }));
    // Covers both attempts, since the loader was not cleared in between.
    EXPECT_TRUE(quotaTokens().empty());
}

TEST_F(AntigravityFetchUsageTest, WithoutAContainerTheLockFailsAndNothingIsSent) {
    // The token needs renewal, which is what makes the fetch ask for the lock at all.
    store({"stale", "refresh", kUsageNow.adding(10), ""});
    Container::simulateMissingContainerForTesting(true);
    // The error is kept and checked later, so that the switch can be turned back first. A failing
    // ASSERT leaves the test at once and would leave the container missing for the tests that
    // follow.
    const auto error = testing::caught<CredentialRefreshLockError>([&] { fetch(); });
    Container::simulateMissingContainerForTesting(false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CredentialRefreshLockError::Case::fileNoSuchFile);
    // Without the lock there is no renewal, and the old token is not tried either.
    EXPECT_TRUE(loader->requests().empty());
}

}  // namespace
}  // namespace tallimo
