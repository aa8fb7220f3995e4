/*
 * Exercises the fetch that asks for credits and subscription at the same time and merges both into
 * one usage value, then the parsers and the merge step on their own. A failed credits request
 * fails the fetch, while a missing plan answer only makes it fall back on the plan memory. After
 * the credits have arrived, the plan request gets a short grace period, measured on a fake clock
 * that the tests move by hand. Fetches that must overlap with the test run on a worker thread, and
 * the loader wrapper counts cancelled requests.
 */
#include "core/services/providers/commandcode/CommandCodeUsageService.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using nlohmann::json;
using testing::FakeUrlLoader;
using Kind = CommandCodeWindowKind;
using Window = CommandCodeUsage::Window;
using Service = CommandCodeUsageService;
using namespace std::chrono_literals;

// This counts from the date type's own reference date, whereas fromUnix takes Unix seconds; the
// raw numbers of the two must not be compared.
const Date kUsageNow{700000000};
const CommandCodePlan kProPlan{"individual-pro", "Pro", 30};

// Passes requests to the scripted loader and counts those that ended by cancellation: a request
// scripted to block ends that way only when its stop token was requested. It notes when, on the
// test's clock, the last one ended.
class CancellationCountingLoader final : public UrlLoader {
public:
    explicit CancellationCountingLoader(const Clock& clock) : clock_(clock) {}
    FakeUrlLoader fake;
    std::atomic<int> cancelled{0};

    // Only a CancelledError is noted, and it is rethrown so that the service sees the same outcome
    // as without the wrapper. Replies and other errors pass through uncounted.
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        try {
            return fake.send(request, stop);
        } catch (const CancelledError&) {
            // Both requests can be cancelled at about the same time on different threads, so the
            // optional date needs the lock. The count is raised after the date is stored, so
            // whoever sees the new count also finds a date.
            std::lock_guard lock(mutex_);
            lastCancelledAt_ = clock_.now();
            ++cancelled;
            throw;
        }
    }
    std::optional<Date> lastCancelledAt() const {
        std::lock_guard lock(mutex_);
        return lastCancelledAt_;
    }

private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<Date> lastCancelledAt_;
};

// The request is held until its stop token is triggered, so a test using this reply ends only if
// the service really cancels.
FakeUrlLoader::Reply blocking() {
    FakeUrlLoader::Reply reply;
    reply.blockUntilCancelled = true;
    return reply;
}

// The extra object becomes the top level and the credits are nested in it. This lets a test place
// windowLimits beside the credits, inside them, or in both places.
std::string creditsBody(json credits, json extra = json::object()) {
    extra["credits"] = std::move(credits);
    return extra.dump();
}

// A null status or period end leaves the key out and does not write a null. Both are JSON values,
// not strings, so a test can also pass the wrong type, such as the number 7.
std::string subscriptionBody(const std::string& planID, json status = "active",
                             json periodEnd = "2023-03-20T08:00:00Z") {
    json data = {{"planId", planID}};
    if (!status.is_null()) data["status"] = status;
    if (!periodEnd.is_null()) data["currentPeriodEnd"] = periodEnd;
    return json({{"success", true}, {"data", data}}).dump();
}

const Date kPeriodEnd = Date::fromUnix(1679299200);  // 2023-03-20T08:00:00Z, twelve days after kUsageNow

class CommandCodeUsageServiceTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    // The loader keeps a reference to the clock, and the service is made from clock and memory.
    // Members are destroyed in reverse order, so the things they depend on have to be declared
    // first.
    testing::FakeClock clock{kUsageNow};
    CancellationCountingLoader loader{clock};
    CommandCodePlanMemory memory;
    // A long time-out: a blocked request that is not cancelled would hold the test, not pass it.
    Service service{600, 2, clock, memory};
    CommandCodeCredentials credentials{"cc-key-1"};
    // The same hash of the same key under which the service files the plan, so the tests can plant
    // an entry before a fetch and read it afterwards.
    const std::string keyHash = CommandCodePlanMemory::keyHash("cc-key-1");

    // Routing the same address again replaces the earlier answer, which the tests that loop over
    // replies rely on.
    void credits(FakeUrlLoader::Reply reply) { loader.fake.route(Service::creditsURL(), std::move(reply)); }
    void credits(int status, std::string body, HttpHeaders headers = {}) {
        credits(FakeUrlLoader::json(status, std::move(body), std::move(headers)));
    }
    // Answers the credits request only once the plan request has reached the loader, so that a
    // cancellation of the plan request is seen there.
    void creditsOncePlanIsSent(FakeUrlLoader::Reply reply) {
        // The credits reply is held back on the thread that sends it. This works because the
        // service sends both requests at once; if it waited for the credits before asking for the
        // plan, the awaited request would not come.
        loader.fake.route(
            [](const HttpRequest& request) { return request.url == Service::creditsURL(); },
            [this, reply](const HttpRequest&) {
                testing::waitForState([&] { return !loader.fake.requestsTo(Service::subscriptionsURL()).empty(); });
                return reply;
            });
    }
    void subscription(FakeUrlLoader::Reply reply) { loader.fake.route(Service::subscriptionsURL(), std::move(reply)); }
    void subscription(int status, std::string body) { subscription(FakeUrlLoader::json(status, std::move(body))); }

    CommandCodeUsage fetch(std::stop_token stop = {}) { return service.fetchUsage(credentials, loader, stop); }

    // Runs the fetch on a worker; if it is still waiting after a while (it should not be), the grace
    // period is let run out so the test ends and reports.
    CommandCodeUsage fetchWithoutAdvancingTheClock() {
        // The launch policy forces a separate thread, since a deferred fetch would run only inside
        // get() and could not be timed. An exception thrown by the fetch is kept in the future and
        // rethrown by get(), which failure() builds on.
        auto future = std::async(std::launch::async, [this] { return fetch(); });
        if (future.wait_for(testing::kHangGuard) != std::future_status::ready) {
            ADD_FAILURE() << "the fetch waited for the grace period although the plan had answered";
            // Equals the grace period given to the service in the fixture; if that is changed,
            // this has to follow, or a stuck fetch would not be released.
            clock.advance(2);
        }
        return future.get();
    }

    // Runs the fetch and returns the expected exception by value so that it can be compared. An
    // exception of another type is not caught, and a fetch that succeeds ends in the logic_error,
    // so neither can pass for the expected failure.
    template <class E>
    E failure() {
        try {
            fetchWithoutAdvancingTheClock();
        } catch (const E& error) {
            return error;
        }
        throw std::logic_error("the fetch did not fail");
    }

    std::size_t creditsRequests() const { return loader.fake.requestsTo(Service::creditsURL()).size(); }
};

TEST_F(CommandCodeUsageServiceTest, BothRequestsCarryTheKeyRefuseRedirectsAndCapTheBody) {
    credits(200, creditsBody({{"monthlyCredits", 12}}));
    subscription(200, subscriptionBody("individual-pro"));
    fetchWithoutAdvancingTheClock();

    ASSERT_EQ(loader.fake.requests().size(), 2u);
    for (const std::string& url : {Service::creditsURL(), Service::subscriptionsURL()}) {
        const auto sent = loader.fake.requestsTo(url);
        ASSERT_EQ(sent.size(), 1u) << url;
        const HttpRequest& request = sent.front();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers, (HttpHeaders{{"Authorization", "Bearer cc-key-1"},
                                                {"Accept", "application/json"},
                                                {"User-Agent", "Tallimo"}}));
        // With redirects refused, a 302 comes back as an ordinary status, which the status test
        // below expects to be reported as a server error.
        EXPECT_FALSE(request.followRedirects);
        EXPECT_EQ(request.maxBodyBytes, Service::kMaxBodyBytes);
        // The first constructor argument of the service, 600 in the fixture, is applied to both
        // requests.
        EXPECT_EQ(request.timeoutSeconds, 600);
        EXPECT_TRUE(request.body.empty());
    }
    EXPECT_EQ(Service::creditsURL(), Service::baseURL() + "/alpha/billing/credits");
    EXPECT_EQ(Service::subscriptionsURL(), Service::baseURL() + "/alpha/billing/subscriptions");
}

// Besides plain blanks and control characters the list has a zero-width space, a byte order mark
// and a no-break space, which are hard to see in a pasted key. The check comes before any sending,
// so the loader has recorded nothing after all the cases.
TEST_F(CommandCodeUsageServiceTest, KeysWithBlanksOrControlsSendNothing) {
    for (const char* key :
         {"", "cc-key-1\n", "cc key", " cc-key-1", "cc\tkey", "cc\x01key", "cc\u200Bkey", "\uFEFFcc", "cc\u00A0key"}) {
        credentials.apiKey = key;
        EXPECT_EQ(failure<CommandCodeUsageError>(), CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey))
            << key;
    }
    EXPECT_TRUE(loader.fake.requests().empty());
}

// Session: 1 of 4 used is 25 percent. Weekly: 50 of 40 would be 125 and is capped at 100. Monthly:
// 12 of the plan's 30 credits remain, so 18 are used, which is 60 percent. Numbers written as text
// are read like numbers, and the plan id matches although its capitals differ.
TEST_F(CommandCodeUsageServiceTest, AKnownPlanGivesTheMonthlyWindowAndIsRemembered) {
    credits(200, creditsBody({{"monthlyCredits", "12"},
                              {"purchasedCredits", 5},
                              {"windowLimits",
                               {{"fiveHour", {{"used", 1}, {"cap", 4}, {"resetAt", "2023-03-01T10:00:00.500Z"}}},
                                {"weekly", {{"used", 50}, {"cap", "40"}, {"resetAt", 1678000000}}}}}}));
    subscription(200, subscriptionBody("Individual-Pro"));

    const CommandCodeUsage usage = fetchWithoutAdvancingTheClock();
    EXPECT_EQ(usage, (CommandCodeUsage{
                         {Window{Kind::session, 25, Date::fromUnix(1677664800.5)},
                          Window{Kind::weekly, 100, Date::fromUnix(1678000000)}, Window{Kind::monthly, 60, kPeriodEnd}},
                         "Pro",
                         12,
                         30,
                         5}));
    // The billing period ends more than a day ahead, so the one-day limit decides when the entry
    // expires, while the real period end is stored beside it.
    EXPECT_EQ(memory.entry(keyHash, kUsageNow),
              (CommandCodePlanMemory::Entry{kProPlan, kPeriodEnd, kUsageNow.adding(86400)}));
}

// A null data field is a valid answer meaning no subscription, unlike a failed plan request, so
// the memory is cleared and not consulted. The month is then shown as 0 percent used as long as
// monthly or purchased credits are above zero; with neither, there is no window.
TEST_F(CommandCodeUsageServiceTest, NoSubscriptionForgetsThePlanAndShowsAnEmptyMonthWhileCreditsRemain) {
    struct NoPlanCase {
        const char* name;
        json credits;
        bool monthlyWindow;
    };
    const NoPlanCase cases[] = {
        {"monthly credits left", {{"monthlyCredits", 3}}, true},
        {"only purchased credits", {{"monthlyCredits", 0}, {"purchasedCredits", 2}}, true},
        {"nothing left", {{"monthlyCredits", 0}}, false},
    };
    for (const NoPlanCase& c : cases) {
        // Planted anew in each round, because the round before has removed it and the last check
        // needs something to forget.
        memory.remember(kProPlan, std::nullopt, keyHash, kUsageNow);
        credits(200, creditsBody(c.credits));
        subscription(200, R"({"success":true,"data":null})");
        const CommandCodeUsage usage = fetchWithoutAdvancingTheClock();
        EXPECT_EQ(usage.planName, std::nullopt) << c.name;
        EXPECT_EQ(usage.monthlyCreditsTotal, std::nullopt) << c.name;
        if (c.monthlyWindow) {
            EXPECT_EQ(usage.windows, (std::vector<Window>{{Kind::monthly, 0, std::nullopt}})) << c.name;
        } else {
            EXPECT_TRUE(usage.windows.empty()) << c.name;
        }
        EXPECT_FALSE(memory.entry(keyHash, kUsageNow)) << c.name << ": the remembered plan is forgotten";
    }
}

// The plan id is not known here, so the status decides. "active" in any capitals fails the fetch
// with the id as received; another text, a missing status or a number gives a usage without a plan
// name. In those cases the window still takes its end from the subscription.
TEST_F(CommandCodeUsageServiceTest, AnUnknownPlanFailsOnlyWhenActive) {
    struct UnknownCase {
        json status;
        bool fails;
    };
    const UnknownCase cases[] = {{"ACTIVE", true},    {"Active", true}, {"active", true},
                                 {"trialing", false}, {nullptr, false}, {7, false}};
    for (const UnknownCase& c : cases) {
        // A plan is known before each fetch, so the test shows that an unknown one is not quietly
        // replaced by the remembered one.
        memory.remember(kProPlan, std::nullopt, keyHash, kUsageNow);
        credits(200, creditsBody({{"monthlyCredits", 4}}));
        subscription(200, subscriptionBody("Individual-Mega", c.status));
        if (c.fails) {
            EXPECT_EQ(failure<CommandCodeUsageError>(), CommandCodeUsageError::unknownPlan("Individual-Mega"))
                << c.status;
        } else {
            const CommandCodeUsage usage = fetchWithoutAdvancingTheClock();
            EXPECT_EQ(usage.planName, std::nullopt) << c.status;
            EXPECT_EQ(usage.windows, (std::vector<Window>{{Kind::monthly, 0, kPeriodEnd}})) << c.status;
        }
        EXPECT_FALSE(memory.entry(keyHash, kUsageNow)) << c.status << ": forgotten either way";
    }
}

// With the remembered plan, 24 of 30 credits remain, so 6 are used, or 20 percent. Without it, the
// month can be shown only if the credits answer states a granted allowance: 24 of 40 remain, so 16
// are used, or 40 percent. With neither, there is no monthly window, since nothing says what the
// 24 should be measured against.
TEST_F(CommandCodeUsageServiceTest, APlanThatMissesTheGracePeriodIsCancelledAndTheRememberedOneStandsIn) {
    struct GraceCase {
        const char* name;
        bool remembered;
        json credits;
        std::vector<Window> windows;
        std::optional<std::string> planName;
    };
    const Date rememberedEnd = kUsageNow.adding(3600);
    const GraceCase cases[] = {
        {"remembered plan", true, {{"monthlyCredits", 24}}, {{Kind::monthly, 20, rememberedEnd}}, "Pro"},
        {"nothing remembered", false, {{"monthlyCredits", 24}}, {}, std::nullopt},
        {"nothing remembered, allowance granted",
         false,
         {{"monthlyCredits", 24}, {"monthlyCreditsGranted", 40}},
         {{Kind::monthly, 40, std::nullopt}},
         std::nullopt},
    };
    for (const GraceCase& c : cases) {
        // Each case has its own memory and service, so a plan remembered in the first case cannot
        // help the two that expect none.
        CommandCodePlanMemory fresh;
        Service graceService{600, 2, clock, fresh};
        // Remembered an hour ago, when the period end was an hour ahead of now.
        if (c.remembered) fresh.remember(kProPlan, rememberedEnd, keyHash, kUsageNow.adding(-3600));
        loader.fake.clearRequests();
        creditsOncePlanIsSent(FakeUrlLoader::json(200, creditsBody(c.credits)));
        subscription(blocking());
        // The counter runs on through all the cases, so each one compares with its own starting
        // value.
        const int cancelledBefore = loader.cancelled;

        auto future = std::async(std::launch::async, [&] { return graceService.fetchUsage(credentials, loader); });
        // The clock may move only once the service sleeps on it. Advanced earlier, the grace
        // period would begin at the later time and the steps below would not complete it.
        EXPECT_TRUE(clock.waitForSleepers(1)) << c.name;
        // After 1.5 of the 2 seconds the sleeper must still be there; the remaining 0.5 ends the
        // wait. The split catches a grace period that is too short.
        clock.advance(1.5);
        EXPECT_EQ(clock.sleeperCount(), 1) << c.name << ": still within the grace period";
        clock.advance(0.5);
        const CommandCodeUsage usage = future.get();
        // The plan request was given up only once the whole grace period had passed.
        EXPECT_EQ(loader.lastCancelledAt(), kUsageNow.adding(2)) << c.name;

        EXPECT_EQ(usage.windows, c.windows) << c.name;
        EXPECT_EQ(usage.planName, c.planName) << c.name;
        EXPECT_EQ(loader.cancelled.load(), cancelledBefore + 1) << c.name << ": the plan request was cancelled";
        EXPECT_EQ(fresh.entry(keyHash, kUsageNow).has_value(), c.remembered)
            << c.name << ": an unavailable plan keeps the memory";
        // The worker has finished, so the clock can go back; the expected times of the next case
        // count from kUsageNow again.
        clock.set(kUsageNow);
    }
}

// None of these replies says that there is no subscription, so each counts as plan unavailable,
// and the remembered plan is used: 15 of 30 credits remain, which is 50 percent. Even a 401 is
// harmless here, although the same status on the credits request fails the fetch.
TEST_F(CommandCodeUsageServiceTest, AFailedPlanRequestFallsBackOnTheMemoryWithoutFailing) {
    struct PlanFailureCase {
        const char* name;
        FakeUrlLoader::Reply reply;
    };
    FakeUrlLoader::Reply transport;
    transport.transportError = UrlError::Code::cannotConnectToHost;
    const PlanFailureCase cases[] = {
        {"server error", FakeUrlLoader::json(500, "{}")},
        {"rate limited", FakeUrlLoader::json(429, "{}")},
        {"unauthorised", FakeUrlLoader::json(401, "{}")},
        {"success false", FakeUrlLoader::json(200, R"({"success":false,"data":{"planId":"individual-go"}})")},
        {"empty plan id", FakeUrlLoader::json(200, subscriptionBody(""))},
        {"data missing", FakeUrlLoader::json(200, R"({"success":true})")},
        {"data not an object", FakeUrlLoader::json(200, R"({"success":true,"data":"individual-go"})")},
        {"not JSON", FakeUrlLoader::json(200, "<html>")},
        {"transport error", transport},
    };
    // Planted once before the loop, so the entry also has to survive every failure and not just
    // the first.
    memory.remember(kProPlan, std::nullopt, keyHash, kUsageNow);
    for (const PlanFailureCase& c : cases) {
        credits(200, creditsBody({{"monthlyCredits", 15}}));
        subscription(c.reply);
        const CommandCodeUsage usage = fetchWithoutAdvancingTheClock();
        EXPECT_EQ(usage.planName, "Pro") << c.name;
        EXPECT_EQ(usage.window(Kind::monthly), (Window{Kind::monthly, 50, std::nullopt})) << c.name;
    }
}

// Without credits there is nothing to show, so the fetch does not wait for the plan. The plan
// reply blocks and the clock is not advanced, so the fetch can end only by cancelling that
// request.
TEST_F(CommandCodeUsageServiceTest, AFailedCreditsRequestCancelsThePlanRequest) {
    creditsOncePlanIsSent(FakeUrlLoader::json(401, "{}"));
    subscription(blocking());
    EXPECT_EQ(failure<CommandCodeUsageError>(), CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized));
    EXPECT_EQ(loader.cancelled.load(), 1);
}

TEST_F(CommandCodeUsageServiceTest, CancellingTheFetchCancelsBothRequests) {
    credits(blocking());
    subscription(blocking());
    std::stop_source stop;
    auto future = std::async(std::launch::async, [&] { return fetch(stop.get_token()); });
    // Stopping before both requests have reached the loader could leave one unsent, and the count
    // of 2 below would then not be reached.
    ASSERT_TRUE(testing::waitForState([&] { return loader.fake.requests().size() == 2; }));
    stop.request_stop();
    EXPECT_THROW(future.get(), CancelledError);
    EXPECT_EQ(loader.cancelled.load(), 2);
}

TEST_F(CommandCodeUsageServiceTest, CancellingDuringTheGracePeriodFailsTheFetch) {
    creditsOncePlanIsSent(FakeUrlLoader::json(200, creditsBody({{"monthlyCredits", 1}})));
    subscription(blocking());
    std::stop_source stop;
    auto future = std::async(std::launch::async, [&] { return fetch(stop.get_token()); });
    // A sleeper on the clock means the credits have arrived and the grace period is running. Only
    // the plan request is left to cancel, hence a count of 1 where the test above has 2. The stop
    // ends the fetch with an error; it does not return the credits it already has.
    ASSERT_TRUE(clock.waitForSleepers(1));
    stop.request_stop();
    EXPECT_THROW(future.get(), CancelledError);
    EXPECT_EQ(loader.cancelled.load(), 1);
}

TEST_F(CommandCodeUsageServiceTest, CreditsStatusRule) {
    struct StatusCase {
        int status;
        std::string body;
        CommandCodeUsageError expected;
    };
    // 204 and 201 pass the status check and fail on their bodies, since an empty text and a list
    // are not a credits object. The 503 has no Retry-After, so it is a plain server error.
    const StatusCase cases[] = {
        {302, "", CommandCodeUsageError::server(302)},
        {401, "{}", CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized)},
        {403, "{}", CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized)},
        {500, "{}", CommandCodeUsageError::server(500)},
        {503, "{}", CommandCodeUsageError::server(503)},
        {204, "", CommandCodeUsageError(CommandCodeUsageError::Case::invalidResponse)},
        {201, "[]", CommandCodeUsageError(CommandCodeUsageError::Case::invalidResponse)},
    };
    subscription(200, subscriptionBody("individual-pro"));
    for (const StatusCase& c : cases) {
        credits(c.status, c.body);
        EXPECT_EQ(failure<CommandCodeUsageError>(), c.expected) << c.status;
    }
    // One request per case: had any status started a cooldown, the following fetches would have
    // thrown without sending.
    EXPECT_EQ(creditsRequests(), std::size(cases)) << "no cooldown came of these";
}

TEST_F(CommandCodeUsageServiceTest, RateLimitedCreditsCoolDownAndTheNextFetchDoesNotSendThem) {
    struct LimitCase {
        int status;
        HttpHeaders headers;
        double seconds;
    };
    // A 429 without a header gets the default of 300 seconds; a 503 cools down only because it
    // names a time, here 120.
    const LimitCase cases[] = {{429, {}, 300}, {503, {{"Retry-After", "120"}}, 120}};
    subscription(200, subscriptionBody("individual-pro"));
    for (const LimitCase& c : cases) {
        credits(c.status, "{}", c.headers);
        const std::size_t before = creditsRequests();
        EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), clock.now().adding(c.seconds)) << c.status;
        // The second fetch gives the same retry time because the clock has not moved, and it
        // throws from the stored cooldown: the count below rises by one for two fetches.
        EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), clock.now().adding(c.seconds)) << c.status;
        EXPECT_EQ(creditsRequests(), before + 1) << c.status;
        // Moves exactly to the retry time. The next case expects a new request, so a cooldown must
        // be over at that instant and not just after it.
        clock.advance(c.seconds);
    }
}

TEST_F(CommandCodeUsageServiceTest, BodiesUpToOneMebibyteAreRead) {
    std::string body = creditsBody({{"monthlyCredits", 7}});
    // Blanks after a JSON value are allowed, so the padded body stays valid and only its size
    // matters. It is read at exactly the limit and refused with one byte more.
    body.resize(Service::kMaxBodyBytes, ' ');
    subscription(200, R"({"success":true,"data":null})");
    credits(200, body);
    EXPECT_EQ(fetchWithoutAdvancingTheClock().monthlyCreditsRemaining, 7);

    body.push_back(' ');
    credits(200, body);
    EXPECT_EQ(failure<CommandCodeUsageError>(), CommandCodeUsageError(CommandCodeUsageError::Case::invalidResponse));
}

// Only an accepted answer's body is capped: one far over the cap is judged by its status first, so
// a rate limit still cools the credits request down and a refused key is still refused.
TEST_F(CommandCodeUsageServiceTest, AnAnswerOverTheCapIsJudgedByItsStatusFirst) {
    // Twice the limit of one mebibyte. Being all blanks it would not parse either, so a result
    // that names the status shows that the status was looked at before the body.
    const std::string huge(2 * 1024 * 1024, ' ');
    subscription(200, subscriptionBody("individual-pro"));
    const std::pair<int, CommandCodeUsageError> refused[] = {
        {401, CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized)},
        {500, CommandCodeUsageError::server(500)},
        {200, CommandCodeUsageError(CommandCodeUsageError::Case::invalidResponse)},
    };
    for (const auto& [status, expected] : refused) {
        credits(status, huge);
        EXPECT_EQ(failure<CommandCodeUsageError>(), expected) << status;
    }

    // Comes after the other statuses because its cooldown blocks further credits requests while
    // the clock stands still.
    credits(429, huge, {{"Retry-After", "120"}});
    EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), clock.now().adding(120));
    const std::size_t sent = creditsRequests();
    EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), clock.now().adding(120));
    EXPECT_EQ(creditsRequests(), sent);
}

TEST(CommandCodeReadersTest, Numbers) {
    struct NumberCase {
        json value;
        std::optional<double> number;
    };
    // Blanks and line breaks around a text are ignored and the rest must be a complete finite
    // number: "12abc", "inf" and "1,5" are refused. Hexadecimal text and a leading plus are
    // accepted. Booleans do not count as 0 or 1.
    const NumberCase cases[] = {
        {12.5, 12.5},
        {-3, -3},
        {" 42 ", 42},
        {"\n1e3\t", 1000},
        {"0x10", 16},
        {"+7", 7},
        {"", std::nullopt},
        {"12abc", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1,5", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const NumberCase& c : cases) {
        // The case is written with one JSON library type and read with another, so it passes
        // through text in between.
        const tallimo::Json value = tallimo::Json::parse(c.value.dump());
        EXPECT_EQ(Service::parseNumber(value), c.number) << c.value.dump();
    }
}

// Numbers above 10^10 are taken as milliseconds: 10000000000 is still seconds, while 10000000001
// becomes 10000000.001 seconds. Numeric text follows the same rule. Zero and negative values give
// no date, and a calendar day without a time is refused.
TEST(CommandCodeReadersTest, DatesInSecondsMillisecondsOrIso8601) {
    const Date instant = Date::fromUnix(1700000000);
    struct DateCase {
        json value;
        std::optional<Date> date;
    };
    const DateCase cases[] = {
        {1700000000, instant},
        {1700000000000LL, instant},
        {"1700000000", instant},
        {10000000000LL, Date::fromUnix(10000000000.0)},  // exactly 10^10 still counts as seconds
        {"10000000000", Date::fromUnix(10000000000.0)},
        {10000000001LL, Date::fromUnix(10000000.001)},
        {"2023-11-14T22:13:20Z", instant},
        {" 2023-11-14T22:13:20.250Z ", Date::fromUnix(1700000000.25)},
        {"2023-11-14T23:13:20+01:00", instant},
        {0, std::nullopt},
        {-5, std::nullopt},
        {"0", std::nullopt},
        {true, std::nullopt},
        {"yesterday", std::nullopt},
        {"2023-11-14", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const DateCase& c : cases) {
        const tallimo::Json value = tallimo::Json::parse(c.value.dump());
        EXPECT_EQ(Service::parseDate(value), c.date) << c.value.dump();
    }
}

// The cap is what the usage is divided by, so a missing, zero or negative one means no limit at
// all. The other fields are lenient: an absent or unreadable use counts as 0, and an unreadable
// reset time is left out.
TEST(CommandCodeReadersTest, LimitsNeedAPositiveCap) {
    struct LimitCase {
        json value;
        std::optional<Service::Limit> limit;
    };
    const LimitCase cases[] = {
        {{{"used", 2}, {"cap", 8}, {"resetAt", 1700000000}}, Service::Limit{2, 8, Date::fromUnix(1700000000)}},
        {{{"cap", "8"}}, Service::Limit{0, 8, std::nullopt}},
        {{{"used", "x"}, {"cap", 8}, {"resetAt", false}}, Service::Limit{0, 8, std::nullopt}},
        {{{"used", 2}, {"cap", 0}}, std::nullopt},
        {{{"used", 2}, {"cap", -1}}, std::nullopt},
        {{{"used", 2}}, std::nullopt},
        {json::array({1, 2}), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const LimitCase& c : cases) {
        const tallimo::Json value = tallimo::Json::parse(c.value.dump());
        EXPECT_EQ(Service::parseLimit(value), c.limit) << c.value.dump();
    }
}

// The window limits may stand at the top level or inside the credits. A top-level object replaces
// the inner one as a whole: here it has only the five-hour limit, so the weekly limit from the
// inner object is not merged in.
TEST(CommandCodeReadersTest, CreditsReply) {
    const auto parsed = Service::parseCredits(
        creditsBody({{"monthlyCredits", 9}, {"windowLimits", {{"weekly", {{"used", 1}, {"cap", 2}}}}}},
                    {{"windowLimits", {{"fiveHour", {{"used", 3}, {"cap", 4}}}}}, {"other", 1}}));
    EXPECT_EQ(parsed, (Service::Credits{9, 0, std::nullopt, Service::Limit{3, 4, std::nullopt}, std::nullopt}))
        << "the top-level window limits win";

    // A top-level value that is not an object is ignored, and the inner limits are used.
    // Unreadable purchased credits become 0, while a grant written as text is read as 40.
    EXPECT_EQ(Service::parseCredits(creditsBody({{"monthlyCredits", 9},
                                                 {"purchasedCredits", "x"},
                                                 {"monthlyCreditsGranted", "40"},
                                                 {"windowLimits", {{"weekly", {{"used", 1}, {"cap", 2}}}}}},
                                                {{"windowLimits", "not an object"}})),
              (Service::Credits{9, 0, 40, std::nullopt, Service::Limit{1, 2, std::nullopt}}));

    // The monthly credits are the one required number; if they are missing, null or not numeric,
    // or if the object around them is absent, the reply is refused.
    for (const char* body :
         {R"({"credits":{}})", R"({"credits":{"monthlyCredits":null}})", R"({"credits":{"monthlyCredits":"lots"}})",
          R"({"credits":[]})", R"({"monthlyCredits":1})", R"([])", "", "<html>"}) {
        EXPECT_THROW(Service::parseCredits(body), CommandCodeUsageError) << body;
    }
}

TEST(CommandCodeReadersTest, SubscriptionReply) {
    EXPECT_EQ(Service::parseSubscription(subscriptionBody("individual-max", "past_due", "1700000000")),
              (Service::Subscription{"individual-max", "past_due", Date::fromUnix(1700000000)}));
    // Without a status the text "unknown" is filled in, so callers do not have to deal with a
    // missing one.
    EXPECT_EQ(Service::parseSubscription(subscriptionBody("individual-max", nullptr, nullptr)),
              (Service::Subscription{"individual-max", "unknown", std::nullopt}));
    // Null data together with success true is the only form here that means no subscription. A
    // missing data key, or success given as the text "true", throws instead, and the fetch then
    // treats the plan as unavailable.
    EXPECT_EQ(Service::parseSubscription(R"({"success":true,"data":null})"), std::nullopt);
    for (const char* body : {R"({"success":true})", R"({"success":"true","data":null})", R"({"data":null})",
                             R"({"success":true,"data":{"planId":5}})", R"({"success":true,"data":{}})"}) {
        EXPECT_THROW(Service::parseSubscription(body), CommandCodeUsageError) << body;
    }
}

TEST(CommandCodeMakeUsageTest, PercentagesAreClampedAndTheAllowanceComesFromGrantOrPlan) {
    struct UsageCase {
        const char* name;
        Service::Credits credits;
        std::optional<CommandCodePlan> plan;
        bool unavailable;
        std::vector<Window> windows;
        std::optional<double> total;
    };
    const Service::Limit over{12, 10, std::nullopt};
    const Service::Limit negative{-3, 10, std::nullopt};
    // With 45 credits left of 30 the use would be negative and becomes 0; with -5 left it would be
    // 35 of 30 and becomes 100. A grant of 40 with 10 left gives 30 of 40, or 75 percent, and
    // takes precedence over the plan's 30. A grant of zero does not count, so the plan applies and
    // 20 of 30 are used. In the last case 10 credits remain, but with the plan unavailable and no
    // allowance no monthly window is made.
    const UsageCase cases[] = {
        {"used above cap and below zero",
         {5, 0, std::nullopt, over, negative},
         std::nullopt,
         true,
         {{Kind::session, 100, std::nullopt}, {Kind::weekly, 0, std::nullopt}},
         std::nullopt},
        {"credits above the allowance",
         {45, 0, std::nullopt, std::nullopt, std::nullopt},
         kProPlan,
         false,
         {{Kind::monthly, 0, kUsageNow}},
         30},
        {"negative credits",
         {-5, 0, std::nullopt, std::nullopt, std::nullopt},
         kProPlan,
         false,
         {{Kind::monthly, 100, kUsageNow}},
         30},
        {"grant beats the plan",
         {10, 0, 40, std::nullopt, std::nullopt},
         kProPlan,
         false,
         {{Kind::monthly, 75, kUsageNow}},
         40},
        {"zero grant falls back on the plan",
         {10, 0, 0, std::nullopt, std::nullopt},
         kProPlan,
         false,
         {{Kind::monthly, 20.0 / 30 * 100, kUsageNow}},
         30},
        {"no allowance, plan unavailable",
         {10, 0, std::nullopt, std::nullopt, std::nullopt},
         std::nullopt,
         true,
         {},
         std::nullopt},
    };
    for (const UsageCase& c : cases) {
        const CommandCodeUsage usage = Service::makeUsage(c.credits, c.plan, kUsageNow, c.unavailable);
        EXPECT_EQ(usage.windows, c.windows) << c.name;
        EXPECT_EQ(usage.monthlyCreditsTotal, c.total) << c.name;
        // Only the percentages are limited to 0 to 100; the remaining credits are passed on as
        // received, so 45 and -5 stay as they are.
        EXPECT_EQ(usage.monthlyCreditsRemaining, c.credits.monthlyCredits) << c.name;
        EXPECT_EQ(usage.planName.has_value(), c.plan.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace tallimo
