/*
 * Exercises a scripted HTTP loader that needs no network: routes are registered first, send picks
 * one and turns its reply into a response or an exception, and the request log shows what got
 * through. Small helpers build replies that set only the fields a test cares about. Cancellation
 * is tested with send running on a second thread, and growth of the log is the signal that the
 * request has arrived and the stop may be given.
 */
#include "tests/support/FakeUrlLoader.h"

#include "tests/support/LockWaiters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tallimo::testing {
namespace {

FakeUrlLoader::Reply reply(int status, std::string body = {}) {
    FakeUrlLoader::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// No status is set, because send throws a UrlError with this code instead of returning a response.
FakeUrlLoader::Reply failing(UrlError::Code code) {
    FakeUrlLoader::Reply reply;
    reply.transportError = code;
    return reply;
}

FakeUrlLoader::Reply stalled() {
    FakeUrlLoader::Reply reply;
    reply.blockUntilCancelled = true;
    return reply;
}

FakeUrlLoader::Reply delayed(double seconds) {
    FakeUrlLoader::Reply reply;
    reply.delaySeconds = seconds;
    return reply;
}

HttpRequest get(std::string url, std::string method = "GET") {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    return request;
}

TEST(FakeUrlLoaderTest, NewestMatchingRouteAnswersAndCountedRoutesRunOut) {
    FakeUrlLoader loader;
    loader.route("https://api.example.test/", FakeUrlLoader::json(200, R"({"general":true})"));
    // Good for one answer only. After that a GET to this URL falls back to the older, shorter
    // route above, while the newer POST route is passed over because its method differs.
    loader.route("https://api.example.test/usage", FakeUrlLoader::json(429, "{}", {{"Retry-After", "30"}}), "GET", 1);
    loader.route("https://api.example.test/usage", reply(201), "POST");

    const auto limited = loader.send(get("https://api.example.test/usage"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("retry-after"), "30");
    EXPECT_EQ(limited.header("content-type"), "application/json");
    EXPECT_EQ(limited.url, "https://api.example.test/usage");

    const auto afterwards = loader.send(get("https://api.example.test/usage"));
    EXPECT_EQ(afterwards.status, 200);
    EXPECT_EQ(afterwards.body, R"({"general":true})");

    EXPECT_EQ(loader.send(get("https://api.example.test/usage", "POST")).status, 201);

    try {
        // No route covers this host, which counts as a failed connection.
        loader.send(get("https://other.example.test/"));
        FAIL() << "expected a transport error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::cannotConnectToHost);
    }
}

TEST(FakeUrlLoaderTest, RecordsEveryRequestInOrder) {
    FakeUrlLoader loader;
    loader.route([](const HttpRequest& request) { return request.header("Authorization").has_value(); },
                 [](const HttpRequest& request) { return reply(200, request.body); });
    HttpRequest post = get("https://a.example.test/token", "POST");
    post.headers = {{"Authorization", "Bearer t"}};
    post.body = "grant_type=refresh_token";
    EXPECT_EQ(loader.send(post).body, "grant_type=refresh_token");
    // This request has no Authorization header, so the predicate turns it down and send throws,
    // yet it still enters the log as the second entry.
    EXPECT_THROW(loader.send(get("https://b.example.test/x")), UrlError);

    const auto all = loader.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].header("authorization"), "Bearer t");
    EXPECT_EQ(all[1].url, "https://b.example.test/x");
    EXPECT_EQ(loader.requestsTo("https://a.example.test").size(), 1u);

    loader.clearRequests();
    EXPECT_TRUE(loader.requests().empty());
}

TEST(FakeUrlLoaderTest, FailsLikeTheRealLoader) {
    FakeUrlLoader loader;
    loader.route("https://down.example.test/", failing(UrlError::Code::timedOut));
    loader.route("https://big.example.test/", reply(200, std::string(100, 'x')));

    try {
        loader.send(get("https://down.example.test/"));
        FAIL() << "expected a transport error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::timedOut);
    }

    HttpRequest capped = get("https://big.example.test/");
    // One byte below the 100-byte body. The cap is inclusive, as the send with 100 further down
    // succeeds.
    capped.maxBodyBytes = 99;
    try {
        loader.send(capped);
        FAIL() << "expected bodyTooLarge";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::bodyTooLarge);
        // As from the real loader: the status and headers, not the body.
        ASSERT_TRUE(error.head());
        EXPECT_EQ(error.head()->status, 200);
        EXPECT_TRUE(error.head()->body.empty());
    }
    capped.maxBodyBytes = 100;
    EXPECT_EQ(loader.send(capped).body.size(), 100u);

    HttpRequest injected = get("https://big.example.test/");
    // A line break inside a value would start a header of its own on the wire, so the request is
    // refused before it is logged.
    injected.headers = {{"X-Token", "a\r\nHost: evil"}};
    try {
        loader.send(injected);
        FAIL() << "expected invalidHeader";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::invalidHeader);
    }
    // The three are the request that timed out and the two capped ones.
    EXPECT_EQ(loader.requests().size(), 3u) << "a refused request is never sent";
}

TEST(FakeUrlLoaderTest, BlockedAndDelayedRepliesEndWhenCancelled) {
    FakeUrlLoader loader;
    loader.route("https://stall.example.test/", stalled());
    loader.route("https://slow.example.test/", delayed(60));

    for (const char* url : {"https://stall.example.test/", "https://slow.example.test/"}) {
        SCOPED_TRACE(url);
        std::stop_source stop;
        // On the second pass the log still holds the first URL's request, so arrival is seen as
        // growth over this count, not as a log that is no longer empty.
        const std::size_t before = loader.requests().size();
        auto result = std::async(std::launch::async, [&] { loader.send(get(url), stop.get_token()); });
        // Once the request is in, it waits for its answer; only the stop below ends it.
        ASSERT_TRUE(waitForState([&] { return loader.requests().size() > before; }));
        // A zero wait only polls: timeout here means that send has not returned yet.
        EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        stop.request_stop();
        // The future rethrows what send threw on the other thread. A stop must surface as
        // CancelledError, not as a UrlError.
        EXPECT_THROW(result.get(), CancelledError);
    }

    // Without a stop request, a stalled server ends with the request's time-out.
    HttpRequest request = get("https://stall.example.test/");
    // Kept short because the test sits through it in full.
    request.timeoutSeconds = 0.05;
    try {
        loader.send(request);
        FAIL() << "expected a time-out";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::timedOut);
    }

    std::stop_source stopped;
    stopped.request_stop();
    const auto before = loader.requests().size();
    EXPECT_THROW(loader.send(get("https://slow.example.test/"), stopped.get_token()), CancelledError);
    EXPECT_EQ(loader.requests().size(), before) << "a request cancelled before it starts is not sent";
}

}  // namespace
}  // namespace tallimo::testing
