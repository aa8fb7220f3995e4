/*
 * Tests how OpenCode Go usage is read with an API key: one GET is sent, and its answer becomes a
 * list of windows, a typed error or a cooldown. Keys and stored cooldowns are checked before
 * sending, then the status decides, and only a 200 has its body decoded into usage. The fixture
 * works with a fake loader, a clock the tests can move and the default cooldown store inside the
 * test environment. The helpers at the top turn thrown errors into values, so that tables of cases
 * can compare them.
 */
#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/services/providers/RequestCooldownStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::TestEnvironment;
using Case = OpenCodeGoUsageError::Case;
using Kind = OpenCodeGoWindowKind;
using Window = OpenCodeGoUsage::Window;

constexpr const char* kKey = "ocg-secret-key";
const Date kNow{700000000};

// Only the service's own error becomes a value; another exception would escape and fail the test.
std::variant<OpenCodeGoUsage, OpenCodeGoUsageError> decode(std::string_view body) {
    try {
        return OpenCodeGoUsageService::usage(body);
    } catch (const OpenCodeGoUsageError& error) {
        return error;
    }
}

// Gives nullopt when the body decodes, which never equals an expected error, so an unexpected
// success fails the comparison.
std::optional<OpenCodeGoUsageError> decodeError(std::string_view body) {
    const auto outcome = decode(body);
    if (const auto* error = std::get_if<OpenCodeGoUsageError>(&outcome)) return *error;
    return std::nullopt;
}

// On an error it records a failure and returns an empty usage, so the caller's checks still run
// and the message tells why they fail.
OpenCodeGoUsage decodeUsage(std::string_view body) {
    const auto outcome = decode(body);
    if (const auto* error = std::get_if<OpenCodeGoUsageError>(&outcome)) {
        ADD_FAILURE() << "decoding failed: " << error->message();
        return {};
    }
    return std::get<OpenCodeGoUsage>(outcome);
}

// A body of exactly `size` bytes that decodes to one weekly window of 5 %.
std::string paddedBody(std::size_t size) {
    // The spaces go in before the last brace, where JSON allows them. The text itself has 37
    // bytes, so a size of 1048576 adds 1048539 spaces. The size must not be below 37, or the
    // unsigned subtraction would wrap round to a huge count.
    std::string body = R"({"usage": {"weekly": {"percent": 5}}})";
    body.insert(body.size() - 1, size - body.size(), ' ');
    return body;
}

// ---- fetch ----

class OpenCodeGoUsageServiceTest : public ::testing::Test {
protected:
    // At most one of the two is set, according to which error was thrown. Both are empty only if
    // the fetch succeeded, which has then been recorded as a failure already.
    struct Failure {
        std::optional<OpenCodeGoUsageError> serviceError;
        std::optional<Date> cooldownUntil;
    };
    // Runs a fetch that is expected to fail. Transport errors are not caught here, so they end the
    // test; the one test about them catches them itself.
    Failure fetchFailure(const std::string& key = kKey) {
        try {
            service.fetchUsage({key}, loader);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const OpenCodeGoUsageError& error) {
            return {error, std::nullopt};
        } catch (const UsageRequestCooldownError& error) {
            return {std::nullopt, error.retryAt()};
        }
        return {};
    }
    // A later call replaces the earlier reply, so a test can change the answer between two
    // fetches.
    void answer(FakeUrlLoader::Reply reply) { loader.route(OpenCodeGoUsageService::usageURL(), std::move(reply)); }

    TestEnvironment env;  // the default cooldown store lives in its temporary container
    FakeClock clock{kNow};
    FakeUrlLoader loader;
    // Declared after the clock it is constructed with. The 20 is the timeout in seconds expected
    // on the request, and with no store path given the service uses the default one.
    OpenCodeGoUsageService service{20, clock};
    const std::string okBody = R"({"usage": {"rolling": {"percent": 12.5}}})";
};

TEST_F(OpenCodeGoUsageServiceTest, SendsOneAuthenticatedGetThatFollowsNoRedirect) {
    answer(FakeUrlLoader::json(200, okBody));
    const OpenCodeGoUsage usage = service.fetchUsage({kKey}, loader);
    // The answer's "rolling" window comes out as the session kind, and its fractional percent is
    // kept.
    EXPECT_EQ(usage.windows, (std::vector<Window>{{Kind::session, 12.5, std::nullopt}}));

    const auto requests = loader.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, OpenCodeGoUsageService::usageURL());
    EXPECT_EQ(requests[0].timeoutSeconds, 20);
    // A redirect is thus left unfollowed and fails with its own status, as the 301 and 302 rows
    // below show.
    EXPECT_FALSE(requests[0].followRedirects);
    EXPECT_EQ(requests[0].maxBodyBytes, OpenCodeGoUsageService::kMaxBodyBytes);
    EXPECT_EQ(requests[0].body, "");
    // There is no Content-Type because the GET has no body. The comparison covers the whole list,
    // so an extra header fails it.
    const HttpHeaders expected = {
        {"Authorization", std::string("Bearer ") + kKey},
        {"Accept", "application/json"},
        {"User-Agent", "Tallimo"},
    };
    EXPECT_EQ(requests[0].headers, expected);

    EXPECT_TRUE(OpenCodeGoUsageService::usageURL().starts_with("https://"));
    EXPECT_TRUE(OpenCodeGoUsageService::usageURL().ends_with("/zen/go/v1/usage"));
    EXPECT_TRUE(OpenCodeGoUsageService::apiKeysPageURL().ends_with("/auth"));
}

TEST_F(OpenCodeGoUsageServiceTest, RefusesUnusableKeysBeforeSendingAnything) {
    answer(FakeUrlLoader::json(200, okBody));
    // Whitespace is refused at either end and in the middle, not trimmed away. The last two keys
    // hold a no-break space and a zero-width space, which are hard to see in a pasted key.
    for (const std::string& key : std::vector<std::string>{"", "key\n", " key", "k ey", "key\u00A0", "\u200Bkey"}) {
        EXPECT_EQ(fetchFailure(key).serviceError, OpenCodeGoUsageError(Case::invalidKey)) << key;
    }
    EXPECT_TRUE(loader.requests().empty());
}

TEST_F(OpenCodeGoUsageServiceTest, MapsAnswersByTheStatusRule) {
    // Each row expects either an error or a cooldown, never both; rows that leave the last field
    // out expect no cooldown.
    struct Row {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<OpenCodeGoUsageError> error;
        std::optional<double> cooldown;  // seconds from now
    };
    const std::string huge(2 * 1024 * 1024, ' ');
    // A 403 means a missing subscription only if error.type is exactly "EntitlementError". Another
    // letter case, another type or an unreadable body falls back to unauthorized. A 201 is not
    // decoded although its body is good, and a reply with no HTTP status counts as an invalid
    // response. A 429 without Retry-After waits 300 seconds, whereas a 503 without it is a plain
    // server error.
    const Row rows[] = {
        {"401", FakeUrlLoader::json(401, okBody), OpenCodeGoUsageError(Case::unauthorized)},
        {"403 entitlement", FakeUrlLoader::json(403, R"({"error": {"type": "EntitlementError", "message": "x"}})"),
         OpenCodeGoUsageError(Case::subscriptionRequired)},
        {"403 other type", FakeUrlLoader::json(403, R"({"error": {"type": "AuthError"}})"),
         OpenCodeGoUsageError(Case::unauthorized)},
        {"403 type in other case", FakeUrlLoader::json(403, R"({"error": {"type": "entitlementerror"}})"),
         OpenCodeGoUsageError(Case::unauthorized)},
        {"403 without error", FakeUrlLoader::json(403, "{}"), OpenCodeGoUsageError(Case::unauthorized)},
        {"403 type not a string", FakeUrlLoader::json(403, R"({"error": {"type": 1}})"),
         OpenCodeGoUsageError(Case::unauthorized)},
        {"403 not JSON", FakeUrlLoader::json(403, "Forbidden"), OpenCodeGoUsageError(Case::unauthorized)},
        {"301", FakeUrlLoader::json(301, "", {{"Location", "https://elsewhere.example/"}}),
         OpenCodeGoUsageError::server(301)},
        {"302", FakeUrlLoader::json(302, ""), OpenCodeGoUsageError::server(302)},
        {"201 is not decoded", FakeUrlLoader::json(201, okBody), OpenCodeGoUsageError::server(201)},
        {"500", FakeUrlLoader::json(500, "boom"), OpenCodeGoUsageError::server(500)},
        {"503 without Retry-After", FakeUrlLoader::json(503, "down"), OpenCodeGoUsageError::server(503)},
        {"no HTTP status", FakeUrlLoader::Reply{.status = 0}, OpenCodeGoUsageError(Case::invalidResponse)},
        {"200 unreadable", FakeUrlLoader::json(200, "[]"), OpenCodeGoUsageError(Case::invalidResponse)},
        {"200 without usage", FakeUrlLoader::json(200, "{}"), OpenCodeGoUsageError(Case::unavailable)},
        {"429 without Retry-After", FakeUrlLoader::json(429, "{}"), std::nullopt, 300},
        {"429 with Retry-After", FakeUrlLoader::json(429, "{}", {{"Retry-After", "45"}}), std::nullopt, 45},
        {"503 with Retry-After", FakeUrlLoader::json(503, "{}", {{"Retry-After", "120"}}), std::nullopt, 120},
        // Only an accepted answer's body is capped; far over the cap, the others say what their status says.
        {"429 over the cap", FakeUrlLoader::json(429, huge, {{"Retry-After", "45"}}), std::nullopt, 45},
        {"401 over the cap", FakeUrlLoader::json(401, huge), OpenCodeGoUsageError(Case::unauthorized)},
        {"403 over the cap", FakeUrlLoader::json(403, huge), OpenCodeGoUsageError(Case::unauthorized)},
        {"500 over the cap", FakeUrlLoader::json(500, huge), OpenCodeGoUsageError::server(500)},
        {"200 over the cap", FakeUrlLoader::json(200, huge), OpenCodeGoUsageError(Case::invalidResponse)},
    };
    for (const Row& row : rows) {
        loader.clearRequests();
        answer(row.reply);
        // The row must be bound by reference for the subtraction to give its index. With one key
        // for the whole table, the cooldown from the first 429 would stop the rows after it.
        const std::string key = "key-" + std::to_string(&row - rows);  // a cooldown key of its own per row
        const Failure failure = fetchFailure(key);
        EXPECT_EQ(failure.serviceError, row.error) << row.name;
        EXPECT_EQ(failure.cooldownUntil, row.cooldown ? std::optional(kNow.adding(*row.cooldown)) : std::nullopt)
            << row.name;

        // The same key again: after a cooldown nothing more is sent and the count stays at one,
        // while after an ordinary error the request goes out a second time.
        fetchFailure(key);
        EXPECT_EQ(loader.requests().size(), row.cooldown ? 1u : 2u) << row.name;
    }
    EXPECT_EQ(OpenCodeGoUsageError(Case::subscriptionRequired).message(),
              "This API key does not have an active OpenCode Go subscription.");
}

TEST_F(OpenCodeGoUsageServiceTest, AStoredCooldownRefusesWithoutSending) {
    answer(FakeUrlLoader::json(200, okBody));
    const Date until = kNow.adding(60);
    // The nullopt stands for the default store, the one this service reads. The key is taken from
    // the same request the service would build, so the fetch finds the entry.
    applyRequestCooldown(requestCooldownKey(service.makeRequest({kKey})), until, std::nullopt, clock);

    EXPECT_EQ(fetchFailure().cooldownUntil, until);
    EXPECT_TRUE(loader.requests().empty());
    // Another API key has its own entry and is not held back.
    EXPECT_NO_THROW(service.fetchUsage({"other-key"}, loader));
    // The clock now stands exactly at the retry time, which is enough to let the request through.
    clock.advance(60);
    EXPECT_NO_THROW(service.fetchUsage({kKey}, loader));
    // The other key's request and the one after the wait; the refused fetch sent none.
    EXPECT_EQ(loader.requests().size(), 2u);
}

TEST_F(OpenCodeGoUsageServiceTest, AnAnswerOverOneMebibyteIsNotDecoded) {
    // A body of exactly the cap is still decoded, and one more byte makes it an invalid response.
    answer(FakeUrlLoader::json(200, paddedBody(OpenCodeGoUsageService::kMaxBodyBytes)));
    EXPECT_EQ(service.fetchUsage({kKey}, loader).windows, (std::vector<Window>{{Kind::weekly, 5, std::nullopt}}));

    answer(FakeUrlLoader::json(200, paddedBody(OpenCodeGoUsageService::kMaxBodyBytes + 1)));
    EXPECT_EQ(fetchFailure().serviceError, OpenCodeGoUsageError(Case::invalidResponse));
}

TEST_F(OpenCodeGoUsageServiceTest, TransportFailuresPassThroughUnchanged) {
    FakeUrlLoader::Reply reply;
    // A network failure must reach the caller as the UrlError it was, with its code, not turned
    // into an OpenCodeGoUsageError.
    reply.transportError = UrlError::Code::cannotFindHost;
    answer(reply);
    try {
        service.fetchUsage({kKey}, loader);
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::cannotFindHost);
    }
}

// ---- decoding ----

TEST(OpenCodeGoUsageDecodingTest, WindowsComeInAFixedOrder) {
    // The body lists monthly, rolling and weekly, but the result is ordered weekly, session,
    // monthly. Resets may carry a fraction or an offset: midnight on 3 March at +02:00 is 22:00
    // UTC on 2 March, or 1740952800.
    const OpenCodeGoUsage usage = decodeUsage(R"({"usage": {
        "monthly": {"percent": 3, "resetsAt": "2025-04-01T00:00:00Z"},
        "rolling": {"percent": 50.5, "resetsAt": "2025-03-01T08:30:00.250Z"},
        "weekly": {"percent": 20, "resetsAt": "2025-03-03T00:00:00+02:00"}}})");
    const std::vector<Window> expected = {
        {Kind::weekly, 20, Date::fromUnix(1740952800)},
        {Kind::session, 50.5, Date::fromUnix(1740817800.25)},
        {Kind::monthly, 3, Date::fromUnix(1743465600)},
    };
    EXPECT_EQ(usage.windows, expected);
    // The secondary window is simply the second one in that order.
    EXPECT_EQ(usage.secondaryWindow(), expected[1]);
    EXPECT_EQ(usage.window(Kind::monthly), expected[2]);

    const OpenCodeGoUsage two = decodeUsage(R"({"usage": {"monthly": {"percent": 1}, "rolling": {"percent": 2}}})");
    // Without a weekly window the session moves up to first place, which makes monthly the second.
    EXPECT_EQ(two.secondaryWindow(), (Window{Kind::monthly, 1, std::nullopt}));
    EXPECT_EQ(two.window(Kind::weekly), std::nullopt);
    // A single window leaves no secondary one.
    EXPECT_EQ(decodeUsage(R"({"usage": {"weekly": {"percent": 1}}})").secondaryWindow(), std::nullopt);
}

TEST(OpenCodeGoUsageDecodingTest, PercentsAreClampedAndWindowsWithoutOneLeftOut) {
    struct Row {
        const char* window;
        std::optional<Window> expected;
    };
    // Percents are clamped to 0 through 100 but not rounded, so 0.4 stays 0.4. With no percent the
    // window is left out, even if it has a reset. A reset that is text but has no time, no zone or
    // no date in it is dropped, and its window stays.
    const Row rows[] = {
        {R"({"percent": 130})", Window{Kind::weekly, 100, std::nullopt}},
        {R"({"percent": -5})", Window{Kind::weekly, 0, std::nullopt}},
        {R"({"percent": 0.4})", Window{Kind::weekly, 0.4, std::nullopt}},
        {R"({"resetsAt": "2025-03-01T08:00:00Z"})", std::nullopt},
        {R"({"percent": null})", std::nullopt},
        {"null", std::nullopt},
        {R"({"percent": 10, "resetsAt": "2025-03-01"})", Window{Kind::weekly, 10, std::nullopt}},
        {R"({"percent": 10, "resetsAt": "soon"})", Window{Kind::weekly, 10, std::nullopt}},
        {R"({"percent": 10, "resetsAt": "2025-03-01T08:00:00"})", Window{Kind::weekly, 10, std::nullopt}},
        {R"({"percent": 10, "resetsAt": "2025-03-01T08:00:00Z"})",
         Window{Kind::weekly, 10, Date::fromUnix(1740816000)}},
    };
    for (const Row& row : rows) {
        // The monthly window keeps the answer from being empty; without it, the rows that lose
        // their weekly window would end in the unavailable error.
        const std::string body = std::string(R"({"usage": {"monthly": {"percent": 1}, "weekly": )") + row.window + "}}";
        const OpenCodeGoUsage usage = decodeUsage(body);
        EXPECT_EQ(usage.window(Kind::weekly), row.expected) << row.window;
    }
}

TEST(OpenCodeGoUsageDecodingTest, StrictShapesAndEmptyAnswers) {
    struct Row {
        std::string body;
        OpenCodeGoUsageError error;
    };
    // A wrong type fails the whole answer, even beside a good window: the weekly percent does not
    // save a rolling percent of true. A numeric reset is refused too, although unreadable reset
    // text is tolerated above. An answer that is well formed but yields no window is unavailable
    // instead, whether usage is missing, null or empty or its windows lack a percent.
    const std::vector<Row> rows = {
        {R"({"usage": {"weekly": {"percent": "12"}}})", OpenCodeGoUsageError(Case::invalidResponse)},
        {R"({"usage": {"weekly": {"percent": 1}, "rolling": {"percent": true}}})",
         OpenCodeGoUsageError(Case::invalidResponse)},
        {R"({"usage": {"weekly": {"percent": 1, "resetsAt": 1740816000}}})",
         OpenCodeGoUsageError(Case::invalidResponse)},
        {R"({"usage": {"weekly": [1]}})", OpenCodeGoUsageError(Case::invalidResponse)},
        {R"({"usage": []})", OpenCodeGoUsageError(Case::invalidResponse)},
        {R"({"usage": "none"})", OpenCodeGoUsageError(Case::invalidResponse)},
        {"[]", OpenCodeGoUsageError(Case::invalidResponse)},
        {"", OpenCodeGoUsageError(Case::invalidResponse)},
        {"{", OpenCodeGoUsageError(Case::invalidResponse)},
        {"{}", OpenCodeGoUsageError(Case::unavailable)},
        {R"({"usage": null})", OpenCodeGoUsageError(Case::unavailable)},
        {R"({"usage": {}})", OpenCodeGoUsageError(Case::unavailable)},
        {R"({"usage": {"weekly": {}, "rolling": {"resetsAt": "2025-03-01T08:00:00Z"}, "monthly": null}})",
         OpenCodeGoUsageError(Case::unavailable)},
    };
    for (const Row& row : rows) EXPECT_EQ(decodeError(row.body), row.error) << row.body;

    // Unknown members are ignored.
    EXPECT_EQ(decodeUsage(R"({"usage": {"daily": {"percent": "x"}, "weekly": {"percent": 2}}, "extra": [1]})").windows,
              (std::vector<Window>{{Kind::weekly, 2, std::nullopt}}));
}

TEST(OpenCodeGoUsageDecodingTest, TheBodyCapIsOneMebibyte) {
    // The cap also holds when decoding directly, without a loader to enforce it.
    EXPECT_EQ(decodeUsage(paddedBody(OpenCodeGoUsageService::kMaxBodyBytes)).windows.size(), 1u);
    EXPECT_EQ(decodeError(paddedBody(OpenCodeGoUsageService::kMaxBodyBytes + 1)),
              OpenCodeGoUsageError(Case::invalidResponse));
}

TEST(OpenCodeGoUsageErrorTest, MessagesNameTheCase) {
    struct Row {
        OpenCodeGoUsageError error;
        const char* message;
    };
    const Row rows[] = {
        {OpenCodeGoUsageError::server(404), "OpenCode Go quota request failed (HTTP 404). Try again later."},
        {OpenCodeGoUsageError(Case::invalidKey), "Enter a valid OpenCode Go API key."},
        {OpenCodeGoUsageError(Case::unauthorized),
         "OpenCode Go could not verify this API key. Check the key and try again."},
        {OpenCodeGoUsageError(Case::subscriptionRequired),
         "This API key does not have an active OpenCode Go subscription."},
        {OpenCodeGoUsageError(Case::unavailable), "No OpenCode Go usage windows are available for this API key."},
        {OpenCodeGoUsageError(Case::invalidResponse),
         "OpenCode Go returned an unreadable quota response. Try again later."},
    };
    for (const Row& row : rows) EXPECT_EQ(row.error.message(), row.message);
    // The status is part of equality; otherwise the tables above could not tell one server error
    // from another.
    EXPECT_NE(OpenCodeGoUsageError::server(404), OpenCodeGoUsageError::server(500));
}

}  // namespace
}  // namespace tallimo
