/*
 * Checks a guard that consults a stored cooldown before it lets a request out and records a new
 * one when the answer is a rate limit. Most tests route canned answers through a fake loader, send
 * a request, then compare the retry time carried by the thrown error with the number of requests
 * that reached the loader. The store is shared state: the guard and direct calls to
 * applyRequestCooldown() see the same entries, and the fake clock decides whether an entry still
 * runs. Later tests cover status rules supplied by the caller and answers larger than the body
 * cap, in one case over real HTTP on the loopback interface.
 */
#include "core/services/providers/UsageRequestGuard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <span>

#include "core/services/providers/UsageServiceError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::TestEnvironment;

// Ends in a slash, so the paths joined to it must not begin with one.
constexpr const char* kHost = "https://usage.example.test/";

// The token goes into the Authorization header, which is part of the cooldown key: two tokens on
// one path therefore have separate cooldowns.
HttpRequest requestTo(const std::string& path, const std::string& token = "token-1") {
    HttpRequest request;
    request.url = kHost + path;
    request.headers = {{"Authorization", "Bearer " + token}};
    return request;
}

// The body names the status, so a test can tell that an answer came through untouched and which
// one it was.
FakeUrlLoader::Reply reply(int status, std::optional<std::string> retryAfter = std::nullopt) {
    FakeUrlLoader::Reply answer;
    answer.status = status;
    answer.body = "body of " + std::to_string(status);
    if (retryAfter) answer.headers.emplace_back("Retry-After", *retryAfter);
    return answer;
}

// The member order matters: members are built in the order they are declared, and the guard is
// made from the loader and the clock, so it has to stay below both.
class UsageRequestGuardTest : public ::testing::Test {
protected:
    // The retry time that send() failed with, or nothing when it returned an answer.
    std::optional<Date> cooldownOf(const HttpRequest& request) {
        // Catches the cooldown error alone; another kind of failure escapes and fails the test
        // instead of passing for "no cooldown".
        try {
            guard.send(request);
            return std::nullopt;
        } catch (const UsageRequestCooldownError& error) {
            return error.retryAt();
        }
    }
    // Counts what reached the loader. This tells a refusal from the store, which sends nothing,
    // from a second rate limit answer, which looks the same to the caller.
    std::size_t sentTo(const std::string& path) const { return loader.requestsTo(kHost + path).size(); }

    TestEnvironment env;
    FakeClock clock{Date{700000000}};
    FakeUrlLoader loader;
    UsageRequestGuard guard{loader, clock};
};

TEST_F(UsageRequestGuardTest, RateLimitAnswersRecordACooldownThatTheNextRequestObeys) {
    struct Case {
        const char* path;
        int status;
        std::optional<std::string> retryAfter;
        std::optional<double> cooldown;  // seconds from now; nothing: the answer is returned
    };
    // The clock stands at Wed, 8 Mar 2023 20:26:40 GMT. 10 March 16:00:00 is 43 h 33 min 20 s
    // later, hence 156800, while 16:26:40 on 8 March is four hours past and gives 0. A 429 without
    // a readable header falls back to 300 seconds; a 503 without one is an ordinary answer.
    const Case cases[] = {
        {"429-bare", 429, std::nullopt, 300},
        {"429-seconds", 429, "120", 120},
        {"429-unreadable", 429, "1.5", 300},
        {"429-zero", 429, "0", 0},
        {"429-past-date", 429, "Wed, 21 Oct 2015 07:28:00 GMT", 0},
        {"429-future-date", 429, "Fri, 10 Mar 2023 16:00:00 GMT", 156800},
        {"503-seconds", 503, " 30 ", 30},
        {"503-date", 503, "Wednesday, 08-Mar-23 16:26:40 GMT", 0},
        {"503-bare", 503, std::nullopt, std::nullopt},
        {"503-unreadable", 503, "later", std::nullopt},
        {"200-with-header", 200, "120", std::nullopt},
        {"401", 401, "120", std::nullopt},
        {"500", 500, std::nullopt, std::nullopt},
    };
    // The clock never moves here, yet the cases do not disturb each other: each has its own path
    // and so its own key.
    for (const Case& c : cases) {
        loader.route(kHost + std::string(c.path), reply(c.status, c.retryAfter));
        const Date now = clock.now();
        const HttpRequest request = requestTo(c.path);

        const auto first = cooldownOf(request);
        // Must be an assertion that stops the test, because `first` is dereferenced just below.
        ASSERT_EQ(first.has_value(), c.cooldown.has_value()) << c.path;
        if (c.cooldown) {
            EXPECT_EQ(*first, now.adding(*c.cooldown)) << c.path;
        }

        // The same request right after: refused without sending while a cooldown runs.
        const auto second = cooldownOf(request);
        // A cooldown of 0 still makes the first send fail, but it is already over when the second
        // one checks, so that request goes out too and the count is 2.
        const bool stillCooling = c.cooldown && *c.cooldown > 0;
        EXPECT_EQ(sentTo(c.path), stillCooling ? 1u : 2u) << c.path;
        if (stillCooling) {
            // The refusal reports the stored time, not a new one counted from the second attempt.
            EXPECT_EQ(second, first) << c.path;
        }
    }
}

TEST_F(UsageRequestGuardTest, ReturnsTheAnswerOfAnyOtherStatusUnchanged) {
    // Without a Retry-After header a 503 is no rate limit, so it must come back as a response and
    // not as an error.
    loader.route(kHost + std::string("plain"), reply(503));
    const HttpResponse response = guard.send(requestTo("plain"));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "body of 503");
}

TEST_F(UsageRequestGuardTest, ACooldownEndsAtItsRetryTimeAndCoversOnlyItsOwnKey) {
    loader.route(kHost + std::string("usage"), reply(200));
    loader.route(kHost + std::string("usage"), reply(429, "60"), std::nullopt, 1);  // tried first, once
    const Date until = clock.now().adding(60);
    EXPECT_EQ(cooldownOf(requestTo("usage")), until);

    EXPECT_EQ(cooldownOf(requestTo("usage", "token-2")), std::nullopt) << "another token is another key";
    EXPECT_EQ(cooldownOf(requestTo("usage")), until);
    // Three sends but two requests: the 429 for the first token and the 200 for the second. The
    // repeat with the first token was refused from the store.
    EXPECT_EQ(sentTo("usage"), 2u);

    // Lands exactly on the retry time, which already counts as over.
    clock.advance(60);
    EXPECT_EQ(cooldownOf(requestTo("usage")), std::nullopt);
    EXPECT_EQ(sentTo("usage"), 3u);
}

TEST_F(UsageRequestGuardTest, ALaterStoredTimeWinsOverAShorterRateLimit) {
    // The other process records a longer cooldown while our request is on its way.
    const Date stored = clock.now().adding(600);
    // The handler runs inside send(), after the guard's own check and before it records the 429.
    // The store then holds now + 600 when now + 120 arrives; the later time is kept, and send()
    // has to report that one.
    loader.route([](const HttpRequest&) { return true; },
                 [&](const HttpRequest& sent) {
                     applyRequestCooldown(requestCooldownKey(sent), stored, std::nullopt, clock);
                     return reply(429, "120");
                 });
    EXPECT_EQ(cooldownOf(requestTo("usage")), stored);
}

TEST_F(UsageRequestGuardTest, TheExtraTextSeparatesRequestsWhoseCredentialTravelsInTheBody) {
    loader.route(kHost + std::string("exchange"), reply(429));
    // The empty token gives every request here the same Authorization header, so the extra text is
    // all that can tell the keys apart.
    HttpRequest request = requestTo("exchange", "");
    request.method = "POST";
    // Does what cooldownOf() does, but passes the extra text; the empty second argument is a stop
    // token that never asks to stop.
    const auto sendWith = [&](const std::string& extra) -> std::optional<Date> {
        try {
            guard.send(request, {}, extra);
            return std::nullopt;
        } catch (const UsageRequestCooldownError& error) {
            return error.retryAt();
        }
    };
    EXPECT_TRUE(sendWith("pat-1"));
    EXPECT_TRUE(sendWith("pat-2"));
    EXPECT_EQ(sentTo("exchange"), 2u) << "each token has its own key";
    EXPECT_TRUE(sendWith("pat-1"));
    // Still 2: the repeated "pat-1" found its own cooldown, and the one for "pat-2" did not
    // replace it.
    EXPECT_EQ(sentTo("exchange"), 2u);
}

TEST_F(UsageRequestGuardTest, FailuresOfTheStoreAndTheTransportPassThroughUnchanged) {
    loader.route(kHost + std::string("usage"), reply(429));

    // A store that cannot be used: nothing is sent.
    std::ofstream(env.root() / "file") << "x";
    // The store's parent is a plain file, so its folder cannot be made. The check before sending
    // already fails, which is why the count below is 0.
    const UsageRequestGuard broken(loader, clock, env.root() / "file" / "store");
    EXPECT_THROW(broken.send(requestTo("usage")), CooldownStoreError);
    EXPECT_EQ(sentTo("usage"), 0u);

    // A transport failure records nothing.
    FakeUrlLoader::Reply down;
    down.transportError = UrlError::Code::timedOut;
    loader.route(kHost + std::string("down"), down);
    try {
        guard.send(requestTo("down"));
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::timedOut);
    }
    // Asks the store directly under the same key, since another send would only fail in transport
    // again.
    EXPECT_EQ(applyRequestCooldown(requestCooldownKey(requestTo("down")), std::nullopt, std::nullopt, clock),
              std::nullopt);

    // Cancellation stops before anything is sent.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(guard.send(requestTo("usage"), stop.get_token()), CancelledError);
    EXPECT_EQ(sentTo("usage"), 0u);
}

// A service with an error type of its own, as later services bring them.
struct PlanError {
    enum class Case { unreadable, refused, server } kind;
    int status = 0;
    // Lets the test compare a caught error as a whole, so a server error with the wrong status
    // does not pass.
    bool operator==(const PlanError&) const = default;
};

TEST_F(UsageRequestGuardTest, SendAcceptedAppliesTheCallersOwnStatusRule) {
    // 204 shows that `accepts` decides, not the usual 2xx range: it is neither 200 nor listed as
    // unauthorized, so it ends in `server` with its status. 400 is listed and becomes `refused`.
    const UsageStatusRule<PlanError> rule{
        .invalidResponse = [] { return PlanError{PlanError::Case::unreadable}; },
        .unauthorized = [] { return PlanError{PlanError::Case::refused}; },
        .server =
            [](int status, const std::string&) {
                return PlanError{PlanError::Case::server, status};
            },
        .accepts = [](int status) { return status == 200; },
        .unauthorizedStatuses = {400, 401, 403},
    };
    struct Case {
        int status;
        std::optional<PlanError> expected;
    };
    const Case cases[] = {
        {200, std::nullopt},
        {204, PlanError{PlanError::Case::server, 204}},
        {400, PlanError{PlanError::Case::refused}},
        {403, PlanError{PlanError::Case::refused}},
        {503, PlanError{PlanError::Case::server, 503}},
    };
    for (const Case& c : cases) {
        const std::string path = "plan-" + std::to_string(c.status);
        loader.route(kHost + path, reply(c.status));
        try {
            const HttpResponse response = guard.sendAccepted(requestTo(path), rule);
            EXPECT_FALSE(c.expected) << c.status;
            // 200 is the one case that may get here, so the expected body is fixed.
            EXPECT_EQ(response.body, "body of 200");
        } catch (const PlanError& error) {
            ASSERT_TRUE(c.expected) << c.status;
            EXPECT_EQ(error, *c.expected) << c.status;
        }
    }
    // Rate limits come first, whatever the caller's rule says.
    loader.route(kHost + std::string("plan-429"), reply(429, "5"));
    // By the rule alone a 429 would become a `server` error; the cooldown error shows that the
    // guard judges it first.
    EXPECT_THROW(guard.sendAccepted(requestTo("plan-429"), rule), UsageRequestCooldownError);
}

// The body cap does not hide what the status says: a rate limit whose answer is far over the cap,
// with or without an announced length, still records its cooldown; an accepted answer that large
// stays a body-too-large failure and records nothing.
TEST_F(UsageRequestGuardTest, ARateLimitWithABodyOverTheCapRecordsItsCooldown) {
    const std::string huge(2 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        int status;
        bool announced;
        std::optional<double> cooldown;
    };
    for (const Case& c : {Case{"429, announced length", 429, true, 120}, Case{"429, unannounced", 429, false, 120},
                          Case{"503 with Retry-After", 503, false, 120}, Case{"200", 200, true, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Answers each request with the raw bytes of a response. When no length is announced,
        // closing the connection marks the end of the body.
        testing::LoopbackHttpServer server([&](const std::string&, const std::string&) {
            const std::string head = "HTTP/1.1 " + std::to_string(c.status) + " Answer\r\nRetry-After: 120\r\n" +
                                     "Content-Type: application/json\r\nConnection: close\r\n";
            return head + (c.announced ? "Content-Length: " + std::to_string(huge.size()) + "\r\n" : "") + "\r\n" +
                   huge;
        });
        // Hides the fixture's fake loader: this guard sends through the real curl loader but keeps
        // the fixture's clock.
        const auto loader = makeCurlUrlLoader();
        const UsageRequestGuard real{*loader, clock};
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/usage";
        request.maxBodyBytes = 1024 * 1024;
        if (c.cooldown) {
            try {
                real.send(request);
                ADD_FAILURE() << "no cooldown";
            } catch (const UsageRequestCooldownError& error) {
                EXPECT_EQ(error.retryAt(), clock.now().adding(*c.cooldown));
            }
            // Recorded: the next request does not go out.
            EXPECT_THROW(real.send(request), UsageRequestCooldownError);
            EXPECT_EQ(server.heads().size(), 1u);
        } else {
            try {
                real.send(request);
                ADD_FAILURE() << "no failure";
            } catch (const UrlError& error) {
                EXPECT_EQ(error.code(), UrlError::Code::bodyTooLarge);
                // The error carries the status and headers that arrived before the body was given
                // up. Without a head the lines below would dereference nothing.
                ASSERT_TRUE(error.head());
                EXPECT_EQ(error.head()->status, 200);
                EXPECT_EQ(error.head()->header("Retry-After"), "120");
            }
            EXPECT_THROW(real.send(request), UrlError);
            // Both requests reached the server: although the 200 carried Retry-After: 120, it left
            // no cooldown behind.
            EXPECT_EQ(server.heads().size(), 2u);
        }
    }
}

// Over the cap, only a success stays a body-too-large failure; any other status comes back as its
// head (status and headers, no body) so the caller's status rule judges it like any refused answer.
TEST_F(UsageRequestGuardTest, AnAnswerOverTheCapIsReturnedAsItsHeadUnlessItSucceeded) {
    const std::string huge(64, 'x');
    const int returned[] = {301, 401, 403, 404, 500, 503};
    const int refused[] = {200, 201, 204, 299};
    for (const bool asHead : {true, false}) {
        // The two arrays differ in length and so in type; the spans give both branches of the
        // conditional one type to loop over.
        for (const int status : asHead ? std::span<const int>(returned) : std::span<const int>(refused)) {
            SCOPED_TRACE(status);
            const std::string path = "capped-" + std::to_string(status);
            FakeUrlLoader::Reply answer = reply(status);
            answer.body = huge;
            answer.headers.emplace_back("X-Kind", "big");
            loader.route(kHost + path, answer);
            HttpRequest request = requestTo(path);
            // The 64-byte body is four times this cap, so each answer here runs over it.
            request.maxBodyBytes = 16;
            if (asHead) {
                const HttpResponse head = guard.send(request);
                EXPECT_EQ(head.status, status);
                EXPECT_EQ(head.header("X-Kind"), "big");
                // The body has to be empty, not cut to the first 16 bytes, so that a caller cannot
                // mistake a fragment for the whole.
                EXPECT_TRUE(head.body.empty());
            } else {
                try {
                    guard.send(request);
                    ADD_FAILURE() << "no failure";
                } catch (const UrlError& error) {
                    EXPECT_EQ(error.code(), UrlError::Code::bodyTooLarge);
                }
            }
        }
    }
    // Nothing about them was a rate limit: each path is asked again.
    for (const int status : returned)
        EXPECT_EQ(guard.send(requestTo("capped-" + std::to_string(status))).status, status);
}

}  // namespace
}  // namespace tallimo
