/*
 * Exercises the Cursor client below the level of a whole fetch: sending one request under stored
 * cooldowns, turning a status into an error, and reading loosely typed JSON members. The sending
 * tests share a fixture: a test routes an answer in the fake loader, calls send, then looks at the
 * response, the thrown error or the recorded requests. Time moves only when a test advances the
 * fake clock, so retry times can be compared exactly. The status and value tests call static
 * functions and need neither loader nor clock.
 */
#include "core/services/providers/cursor/CursorUsageClient.h"

#include <gtest/gtest.h>

#include "core/services/providers/RequestCooldownStore.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;

constexpr const char* kPage = "https://cursor.test/api/usage-summary";

// The client sees later changes of the clock, since a test advances it after the client is built,
// so the clock has to be declared first. The environment stands before them all and is therefore
// destroyed last.
class CursorSenderTest : public ::testing::Test {
protected:
    // The Authorization value is what sets one account apart from another here; the address stays
    // the same.
    HttpRequest request(const std::string& authorization = "Bearer one") const {
        HttpRequest r;
        r.url = kPage;
        r.headers = {{"Authorization", authorization}};
        return r;
    }
    // The retry time of the cooldown error `request` throws; fails the test for anything else.
    std::optional<Date> cooldownOf(const HttpRequest& r) {
        // Catches the cooldown error alone. An exception of another type leaves the helper and
        // fails the test through the framework.
        try {
            client.send(r);
            ADD_FAILURE() << "no cooldown";
        } catch (const UsageRequestCooldownError& error) {
            return error.retryAt();
        }
        // Reached only after the failure above was recorded.
        return std::nullopt;
    }

    testing::TestEnvironment environment;
    FakeClock clock{Date{700000000}};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    CursorUsageClient client{loader, 12, clock,
                             CursorEndpoints::forHosts(testing::kCursorTestWeb, testing::kCursorTestApi)};
};

TEST_F(CursorSenderTest, AStoredCooldownRefusesWithoutSendingUntilItPasses) {
    loader->route(kPage, FakeUrlLoader::json(200, "{}"));
    // The clock stands at 700000000, so the cooldown ends at 700000060.
    const Date until = clock.now().adding(60);
    applyRequestCooldown(requestCooldownKey(request()), until, std::nullopt, clock);

    EXPECT_EQ(cooldownOf(request()), until);
    EXPECT_TRUE(loader->requests().empty());

    // Another account's request to the same address has a key of its own.
    EXPECT_EQ(client.send(request("Bearer two")).status, 200);
    // The clock now stands exactly on the retry time, and the request must go out: the cooldown
    // blocks before that instant, not at it. With the other account's request this makes the two
    // counted below, as the refused one never reached the loader.
    clock.advance(60);
    EXPECT_EQ(client.send(request()).status, 200);
    EXPECT_EQ(loader->requests().size(), 2u);
}

TEST_F(CursorSenderTest, RateLimitAnswersRecordACooldown) {
    struct Case {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<double> cooldown;  // seconds from now; none: the answer is returned
    };
    // A 429 causes a cooldown even without a header, with 300 seconds as the default. A 503 does
    // so only if its Retry-After can be read.
    const Case cases[] = {
        {"429 bare", FakeUrlLoader::json(429, "{}"), 300},
        {"429 with 120 s", FakeUrlLoader::json(429, "{}", {{"Retry-After", "120"}}), 120},
        {"429 with an HTTP date", FakeUrlLoader::json(429, "{}", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
         0},  // a date in the past means "now"; the store keeps it but it does not block
        {"503 with 90 s", FakeUrlLoader::json(503, "{}", {{"Retry-After", "90"}}), 90},
        {"503 bare", FakeUrlLoader::json(503, "down for a bit"), std::nullopt},
        {"503 with garbage", FakeUrlLoader::json(503, "down", {{"Retry-After", "soon"}}), std::nullopt},
    };
    for (const Case& c : cases) {
        // The case name doubles as the account. The clock stands still during the loop, so with a
        // shared account the 300 seconds of the first row would refuse the requests of the later
        // rows.
        const HttpRequest r = request(std::string("Bearer ") + c.name);
        loader->route(kPage, c.reply, std::nullopt, 1);
        if (c.cooldown) {
            EXPECT_EQ(cooldownOf(r), clock.now().adding(*c.cooldown)) << c.name;
        } else {
            // Without a cooldown the 503 comes back as an ordinary response, status and body
            // untouched, and judging it is left to the caller.
            const HttpResponse response = client.send(r);
            EXPECT_EQ(response.status, 503) << c.name;
            EXPECT_EQ(response.body, c.reply.body) << c.name;
        }
    }
}

TEST_F(CursorSenderTest, ALaterCooldownStoredMeanwhileWins) {
    // The answer asks for 10 seconds, which would be 700000010, but the stored retry time is
    // 700001000. The error must report the later one, so a short Retry-After cannot shorten a
    // cooldown that is already there.
    const Date later = clock.now().adding(1000);
    // The handler runs while the request is being sent, after the check for a stored cooldown.
    // Storing it before the call would refuse the request instead.
    loader->route([](const HttpRequest&) { return true; },
                  [&](const HttpRequest& sent) {
                      // The other process records a longer cooldown for the same request meanwhile.
                      applyRequestCooldown(requestCooldownKey(sent), later, std::nullopt, clock);
                      return FakeUrlLoader::json(429, "{}", {{"Retry-After", "10"}});
                  });
    EXPECT_EQ(cooldownOf(request()), later);
}

TEST_F(CursorSenderTest, NoHttpAnswerIsInvalidAndTransportFailuresPassOn) {
    FakeUrlLoader::Reply noStatus;
    noStatus.status = 0;
    loader->route(kPage, noStatus, std::nullopt, 1);
    // EXPECT_THROW checks only the type, so the inner catch compares the exact error and then
    // throws it again.
    EXPECT_THROW(
        {
            try {
                client.send(request());
            } catch (const CursorUsageError& error) {
                EXPECT_EQ(error, CursorUsageError::invalidResponse());
                throw;
            }
        },
        CursorUsageError);

    // A transport failure keeps its own type and code instead of becoming a CursorUsageError, so a
    // caller can tell a lost connection from a bad answer.
    FakeUrlLoader::Reply offline;
    offline.transportError = UrlError::Code::notConnectedToInternet;
    loader->route(kPage, offline);
    try {
        client.send(request());
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::notConnectedToInternet);
    }
}

TEST(CursorStatusTest, ValidateStatusJudgesTheStatus) {
    testing::TestEnvironment environment;
    const std::string body500(500, 'x');
    struct Case {
        int status;
        std::string body;
        std::optional<CursorUsageError> error;
    };
    // Success covers the 2xx range up to 299, and a redirect such as 302 is an error. 401 and 403
    // drop the body; the other failures keep up to 240 characters of it, so the 500 characters of
    // body500 are cut to 240. Bytes that are not UTF-8 give a fixed text, while an empty body
    // stays empty.
    const Case cases[] = {
        {200, "", std::nullopt},
        {204, "", std::nullopt},
        {299, "", std::nullopt},
        {401, "x", CursorUsageError::unauthorized()},
        {403, "anything", CursorUsageError::unauthorized()},
        {404, body500, CursorUsageError::server(404, body500.substr(0, 240))},
        {500, "\xff\xfe", CursorUsageError::server(500, "Unknown server error")},
        {503, "down", CursorUsageError::server(503, "down")},
        {302, "", CursorUsageError::server(302, "")},
    };
    for (const Case& c : cases) {
        // Stays empty when nothing is thrown, so one comparison serves the passing and the failing
        // rows.
        std::optional<CursorUsageError> thrown;
        try {
            CursorUsageClient::validateStatus(c.status, c.body);
        } catch (const CursorUsageError& error) {
            thrown = error;
        }
        EXPECT_EQ(thrown, c.error) << c.status;
    }
}

TEST(CursorValueReaderTest, NumbersStringsAndBooleansAreReadTolerantly) {
    // The raw string hands the escapes to the JSON parser unchanged, so "nul" holds three
    // characters: 1, NUL and 2. A conversion that stopped at the NUL would read 1, but the text
    // must be refused.
    const Json doc = parseJson(R"({
        "int": 12, "float": 1.5, "spaced": " 7\n", "digitsLetters": "12abc", "empty": "", "true": true,
        "null": null, "word": "  pro  ", "blank": "   ", "five": 5, "array": [1], "object": {}, "one": 1,
        "trueText": "true", "false": false, "exp": "1e3", "negative": "-2.5", "hex": "0x10", "nul": "1\u00002"
    })");
    // The result is a pointer, and the readers below must give no value for a missing key just as
    // for JSON null.
    auto value = [&](const char* key) { return CursorUsageClient::member(&doc, key); };

    using N = std::optional<double>;
    // Text is trimmed and must then be a number from start to end: " 7\n" gives 7, "12abc"
    // nothing. Exponents and hex are taken, so "1e3" is 1000 and "0x10" is 16. JSON true is not
    // read as 1.
    const std::pair<const char*, N> numbers[] = {
        {"int", 12.0},           {"float", 1.5},           {"spaced", 7.0},        {"digitsLetters", std::nullopt},
        {"empty", std::nullopt}, {"true", std::nullopt},   {"null", std::nullopt}, {"missing", std::nullopt},
        {"array", std::nullopt}, {"object", std::nullopt}, {"exp", 1000.0},        {"negative", -2.5},
        {"hex", 16.0},           {"nul", std::nullopt},
    };
    for (const auto& [key, expected] : numbers) EXPECT_EQ(CursorUsageClient::numberValue(value(key)), expected) << key;

    using S = std::optional<std::string>;
    // Text is trimmed, and text that is blank afterwards counts as missing. Numbers and booleans
    // are not converted to text.
    const std::pair<const char*, S> strings[] = {
        {"word", "pro"},        {"blank", std::nullopt},   {"five", std::nullopt},
        {"null", std::nullopt}, {"missing", std::nullopt}, {"true", std::nullopt},
    };
    for (const auto& [key, expected] : strings) EXPECT_EQ(CursorUsageClient::stringValue(value(key)), expected) << key;

    using B = std::optional<bool>;
    // Stricter than the number reader: only JSON true and false count, not 1 and not the text
    // "true".
    const std::pair<const char*, B> booleans[] = {
        {"true", true},         {"false", false},          {"one", std::nullopt}, {"trueText", std::nullopt},
        {"null", std::nullopt}, {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : booleans) EXPECT_EQ(CursorUsageClient::boolValue(value(key)), expected) << key;

    // Member lookups on something that is no object find nothing.
    EXPECT_EQ(CursorUsageClient::member(value("array"), "x"), nullptr);
    EXPECT_EQ(CursorUsageClient::member(nullptr, "x"), nullptr);
    // Unlike member, objectMember also checks the type of what it finds: the array gives null,
    // while an empty object is still an object.
    EXPECT_EQ(CursorUsageClient::objectMember(&doc, "array"), nullptr);
    EXPECT_NE(CursorUsageClient::objectMember(&doc, "object"), nullptr);
}

}  // namespace
}  // namespace tallimo
