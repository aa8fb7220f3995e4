/*
 * Tests how a GLM quota answer turns into a plan name and up to three usage windows, and how the
 * fetch around it behaves. The decoding tests build bodies with limit() and answer() and hand them
 * to the static decoder together with a fixed time, so no request is involved. The fixture's tests
 * route a reply for each region's address in a fake loader and run the complete fetch. Both halves
 * use kNow as the present, so reset and retry times can be written as offsets from it.
 */
#include "core/services/providers/glm/GLMUsageService.h"

#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeUrlLoader;
using Case = GLMUsageError::Case;
using nlohmann::json;

const Date kNow{700000000};

// The milliseconds since 1970 at which `date` lies.
double millis(Date date) { return date.unixSeconds() * 1000; }

// Builds one element of "limits" from a copy of fields, overwriting members of the same name. Unit
// and number together tell which window a limit describes: in these tests 6 with 1 is the weekly
// one and 3 with 5 is the five-hour one.
json limit(const char* type, int unit, int number, json fields = json::object()) {
    fields["type"] = type;
    fields["unit"] = unit;
    fields["number"] = number;
    return fields;
}

// Wraps the limits in a successful envelope. The extras land beside "limits" inside "data", which
// is where the plan name is read from.
std::string answer(json limits, json payloadExtras = json::object()) {
    payloadExtras["limits"] = std::move(limits);
    return json({{"success", true}, {"code", 200}, {"msg", "ok"}, {"data", payloadExtras}}).dump();
}

GLMUsage decode(const std::string& body) { return GLMUsageService::decodeUsage(body, kNow); }

// Returns the error so a test can compare it. A body that decodes ends in logic_error, so a case
// that wrongly succeeds cannot pass unnoticed.
GLMUsageError decodeError(const std::string& body) {
    try {
        decode(body);
    } catch (const GLMUsageError& error) {
        return error;
    }
    throw std::logic_error("the body decoded");
}

TEST(GLMUsageDecodingTest, UsedPercentComesFromTheLargerReadingOfWhatWasUsedElseFromPercentage) {
    struct PercentCase {
        const char* name;
        json fields;
        std::optional<double> percent;  // nothing: the limit yields no window
    };
    // With a usage above zero, the amount used is the larger of currentValue and usage minus
    // remaining. For 100, 30 and 60 that is max(30, 40) = 40, hence 40 percent; for 200 with 150
    // remaining it is 50 of 200, hence 25. A reading wins over percentage even when negative, so
    // -10 gives 0 and not 50. Results are held between 0 and 100. Unreadable values count as
    // absent and do not fail the answer.
    const PercentCase cases[] = {
        {"larger of currentValue and usage minus remaining",
         {{"usage", 100}, {"currentValue", 30}, {"remaining", 60}},
         40},
        {"remaining alone", {{"usage", 200}, {"remaining", 150}}, 25},
        {"over the allowance", {{"usage", 100}, {"currentValue", 150}}, 100},
        {"nothing used", {{"usage", 100}, {"currentValue", 0}}, 0},
        {"negative use", {{"usage", 100}, {"currentValue", -10}, {"percentage", 50}}, 0},
        {"usage 0 falls back on percentage", {{"usage", 0}, {"currentValue", 5}, {"percentage", 12.5}}, 12.5},
        {"usage but no reading falls back on percentage", {{"usage", 100}, {"percentage", 33}}, 33},
        {"percentage above 100 is clamped", {{"percentage", 120}}, 100},
        {"negative percentage is clamped", {{"percentage", -5}}, 0},
        {"numeric text", {{"usage", "100"}, {"currentValue", "25"}}, 25},
        {"exponent text", {{"usage", "1e2"}, {"currentValue", "2.5E1"}}, 25},
        {"unreadable text counts as absent", {{"usage", 100}, {"currentValue", "25%"}, {"percentage", 7}}, 7},
        {"blanks around text count as absent", {{"usage", 100}, {"currentValue", " 25"}, {"percentage", 7}}, 7},
        {"non-finite text counts as absent", {{"usage", 100}, {"currentValue", "inf"}, {"percentage", 7}}, 7},
        {"booleans count as absent", {{"usage", true}, {"percentage", 9}}, 9},
        {"nothing to go on", {{"usage", 0}}, std::nullopt},
        {"null percentage", {{"percentage", nullptr}}, std::nullopt},
    };
    for (const PercentCase& c : cases) {
        // A time limit keeps the limit's own window in `mcp` beside a weekly one that keeps the answer valid.
        const json limits = {limit("TIME_LIMIT", 5, 1, c.fields), limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}})};
        const GLMUsage usage = decode(answer(limits));
        // Presence is asserted first because the next step dereferences mcp; the cases without a
        // percentage end here, with no window.
        ASSERT_EQ(usage.mcp.has_value(), c.percent.has_value()) << c.name;
        if (c.percent) {
            EXPECT_DOUBLE_EQ(usage.mcp->usedPercent, *c.percent) << c.name;
        }
    }
}

TEST(GLMUsageDecodingTest, ResetTimesAreMillisecondsAndTheFiveHourWindowIgnoresFarResets) {
    // These two lie on either side of the horizon: a five-hour window keeps a reset four hours
    // ahead and drops one six hours ahead.
    const Date sixHours = kNow.adding(6 * 3600);
    const Date fourHours = kNow.adding(4 * 3600);
    // A reset exactly at the horizon is still kept, so the comparison has to include the limit
    // itself.
    const Date edge = kNow.adding(GLMUsageService::kSessionResetHorizonSeconds);
    struct ResetCase {
        const char* name;
        json limit;
        std::optional<Date> reset;
        // A pointer to member lets each case name the window its limit should fill, so one loop
        // can check weekly, session and mcp alike.
        std::optional<GLMUsageWindow> GLMUsage::*window;
    };
    // Dropping a reset leaves the window and its percentage in place. The horizon applies to the
    // session window: the same far reset survives in weekly and, even with unit 3 and number 5, in
    // mcp. Zero and negative times mean no reset. Text is accepted too: "1700000000000"
    // milliseconds becomes 1700000000 seconds.
    const ResetCase cases[] = {
        {"weekly reset at any distance",
         limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}, {"nextResetTime", millis(kNow.adding(6 * 86400))}}),
         kNow.adding(6 * 86400), &GLMUsage::weekly},
        {"5-hour credit reset 6 hours ahead is dropped",
         limit("CREDIT_LIMIT", 3, 5, {{"percentage", 1}, {"nextResetTime", millis(sixHours)}}), std::nullopt,
         &GLMUsage::session},
        {"5-hour credit reset 4 hours ahead",
         limit("CREDIT_LIMIT", 3, 5, {{"percentage", 1}, {"nextResetTime", millis(fourHours)}}), fourHours,
         &GLMUsage::session},
        {"5-hour reset exactly at the horizon",
         limit("TOKENS_LIMIT", 3, 5, {{"percentage", 1}, {"nextResetTime", millis(edge)}}), edge, &GLMUsage::session},
        {"time limit of 5 hours keeps a far reset",
         limit("TIME_LIMIT", 3, 5, {{"percentage", 1}, {"nextResetTime", millis(sixHours)}}), sixHours, &GLMUsage::mcp},
        {"zero is no reset", limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}, {"nextResetTime", 0}}), std::nullopt,
         &GLMUsage::weekly},
        {"negative is no reset", limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}, {"nextResetTime", -5}}), std::nullopt,
         &GLMUsage::weekly},
        {"reset as text", limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}, {"nextResetTime", "1700000000000"}}),
         Date::fromUnix(1700000000), &GLMUsage::weekly},
    };
    for (const ResetCase& c : cases) {
        // A second window keeps the answer valid whatever window the case fills.
        const json limits = {c.limit, limit("TOKENS_LIMIT", 6, 1, {{"percentage", 2}}),
                             limit("TOKENS_LIMIT", 3, 5, {{"percentage", 2}})};
        const GLMUsage usage = decode(answer(limits));
        ASSERT_TRUE((usage.*c.window).has_value()) << c.name;
        EXPECT_EQ((usage.*c.window)->resetsAt, c.reset) << c.name;
        EXPECT_EQ((usage.*c.window)->usedPercent, 1) << c.name << ": the case's own limit was chosen";
    }
}

TEST(GLMUsageDecodingTest, WindowsPreferCreditLimitsThatYieldAWindow) {
    // Weekly takes the credit limit's 20 although a token limit with 10 comes earlier. The
    // five-hour credit limit has no reading, so session falls back on token limits and takes the
    // first, 30 rather than 31. An unknown type is ignored. For mcp the first time limit without a
    // reading is skipped, and the next counts whatever its unit and number.
    const json limits = {
        limit("TOKENS_LIMIT", 6, 1, {{"percentage", 10}}),
        limit("CREDIT_LIMIT", 6, 1, {{"percentage", 20}}),
        limit("CREDIT_LIMIT", 3, 5, {}),  // yields no window
        limit("TOKENS_LIMIT", 3, 5, {{"percentage", 30}}),
        limit("TOKENS_LIMIT", 3, 5, {{"percentage", 31}}),
        limit("OTHER_LIMIT", 6, 1, {{"percentage", 90}}),
        limit("TIME_LIMIT", 1, 1, {}),  // yields no window
        limit("TIME_LIMIT", 4, 2, {{"percentage", 40}}),
    };
    const GLMUsage usage = decode(answer(limits));
    EXPECT_EQ(usage.weekly, (GLMUsageWindow{20, std::nullopt}));
    EXPECT_EQ(usage.session, (GLMUsageWindow{30, std::nullopt}));
    EXPECT_EQ(usage.mcp, (GLMUsageWindow{40, std::nullopt}));

    // A credit limit with unit 6 and number 2 is not weekly; if it were, it would be preferred and
    // give 6. The empty object shows that a limit without type, unit and number is passed over
    // without failing the answer.
    const GLMUsage onlyWeekly = decode(answer({limit("TOKENS_LIMIT", 6, 1, {{"percentage", 5}}),
                                               limit("CREDIT_LIMIT", 6, 2, {{"percentage", 6}}), json::object()}));
    EXPECT_EQ(onlyWeekly.weekly, (GLMUsageWindow{5, std::nullopt}));
    EXPECT_FALSE(onlyWeekly.session);
    EXPECT_FALSE(onlyWeekly.mcp);
}

TEST(GLMUsageDecodingTest, PlanIsTheFirstNonBlankOfItsFields) {
    // json::array is spelled out because a brace list with a single json value can be taken as a
    // copy of that value instead of an array holding it.
    const json weekly = json::array({limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}})});
    // Empty and blank names are skipped and the chosen one is trimmed. This json type writes
    // object members in sorted order, so "level" comes first in the body; "Lite" from plan_type
    // winning over it shows that the decoder follows its own order of fields.
    EXPECT_EQ(
        decode(answer(weekly, {{"planName", ""}, {"plan", "   "}, {"plan_type", "Lite "}, {"level", "Max"}})).plan,
        "Lite");
    EXPECT_EQ(decode(answer(weekly, {{"packageName", "\tPro\n"}, {"planName", nullptr}})).plan, "Pro");
    EXPECT_EQ(decode(answer(weekly)).plan, std::nullopt);
}

TEST(GLMUsageDecodingTest, EnvelopeAndShapeFailures) {
    const json weekly = json::array({limit("TOKENS_LIMIT", 6, 1, {{"percentage", 1}})});
    struct BodyCase {
        const char* name;
        std::string body;
        Case expected;
    };
    // Missing, null or empty data in a successful envelope means unavailable, and so does a time
    // limit alone, since a weekly or session window is required. Code 401 or 403 means
    // unauthorized even beside success true. Other codes, a missing success or code, and members
    // of the wrong type are invalid. Types are checked before emptiness: empty limits with a
    // numeric plan are invalid, not unavailable.
    const BodyCase cases[] = {
        {"empty limits", answer(json::array()), Case::unavailable},
        {"only a time limit", answer(json::array({limit("TIME_LIMIT", 3, 5, {{"percentage", 1}})})), Case::unavailable},
        {"no limits", R"({"success":true,"code":200,"data":{"planName":"Lite"}})", Case::unavailable},
        {"no data", R"({"success":true,"code":200})", Case::unavailable},
        {"null data", R"({"success":true,"code":200,"data":null})", Case::unavailable},
        {"failure with 401", R"({"success":false,"code":401})", Case::unauthorized},
        {"success with 403", R"({"success":true,"code":403})", Case::unauthorized},
        {"success with 500", R"({"success":true,"code":500,"data":{"limits":[]}})", Case::invalidResponse},
        {"success without code", R"({"success":true,"data":{"limits":[]}})", Case::invalidResponse},
        {"code without success", R"({"code":200,"data":{"limits":[]}})", Case::invalidResponse},
        {"unit as text",
         json({{"success", true},
               {"code", 200},
               {"data", {{"limits", {{{"type", "TOKENS_LIMIT"}, {"unit", "3"}, {"number", 5}}}}}}})
             .dump(),
         Case::invalidResponse},
        {"type as number", R"({"success":true,"code":200,"data":{"limits":[{"type":1}]}})", Case::invalidResponse},
        {"plan as number", R"({"success":true,"code":200,"data":{"limits":[],"plan":2}})", Case::invalidResponse},
        {"limits as object", R"({"success":true,"code":200,"data":{"limits":{}}})", Case::invalidResponse},
        {"null limit", R"({"success":true,"code":200,"data":{"limits":[null]}})", Case::invalidResponse},
        {"data as array", R"({"success":true,"code":200,"data":[]})", Case::invalidResponse},
        {"success as text", R"({"success":"true","code":200,"data":{"limits":[]}})", Case::invalidResponse},
        {"not JSON", "<html>", Case::invalidResponse},
    };
    for (const BodyCase& c : cases) EXPECT_EQ(decodeError(c.body), GLMUsageError(c.expected)) << c.name;
}

class GLMUsageServiceTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    // Declared ahead of service, whose constructor takes it. It stands at kNow, the same moment
    // the expected times are counted from.
    testing::FakeClock clock{kNow};
    FakeUrlLoader loader;
    GLMUsageService service{20, clock};
    GLMCredentials credentials{"glm.key-1", GLMRegion::global};
    // A valid answer with two windows: weekly at 12 percent without a reset, and five-hour at 3
    // percent with a reset two hours ahead, near enough to be kept. Tests of refused statuses send
    // it too, so the body cannot be the reason for the failure.
    std::string okBody =
        answer({limit("TOKENS_LIMIT", 6, 1, {{"percentage", 12}}),
                limit("TOKENS_LIMIT", 3, 5, {{"percentage", 3}, {"nextResetTime", millis(kNow.adding(7200))}})},
               {{"planName", "Pro"}});

    void route(GLMRegion region, FakeUrlLoader::Reply reply) { loader.route(quotaURL(region), std::move(reply)); }
    GLMUsage fetch() { return service.fetchUsage(credentials, loader); }

    // Each call performs a fetch of its own and returns the E it throws. Other exception types
    // pass through and fail the test, as does a fetch that succeeds.
    template <class E>
    E failure() {
        try {
            fetch();
        } catch (const E& error) {
            return error;
        }
        throw std::logic_error("the fetch did not fail");
    }
};

TEST_F(GLMUsageServiceTest, SendsOneAuthorisedGetToTheRegionsEndpoint) {
    for (const GLMRegion region : kAllGLMRegions) {
        // Without this, the count and at(0) below would still see the previous region's request.
        loader.clearRequests();
        credentials.region = region;
        route(region, FakeUrlLoader::json(200, okBody));
        // The windows stand in the order weekly, session, mcp, so 12 comes before 3 and the
        // missing time limit leaves the last one empty.
        EXPECT_EQ(fetch(), (GLMUsage{"Pro", GLMUsageWindow{12, std::nullopt}, GLMUsageWindow{3, kNow.adding(7200)},
                                     std::nullopt}));

        ASSERT_EQ(loader.requests().size(), 1u);
        const HttpRequest request = loader.requests().at(0);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.url, quotaURL(region));
        EXPECT_EQ(request.headers,
                  (HttpHeaders{{"Authorization", "Bearer glm.key-1"}, {"Accept", "application/json"}}));
        EXPECT_EQ(request.timeoutSeconds, 20);
        EXPECT_TRUE(request.body.empty());
    }
}

TEST_F(GLMUsageServiceTest, KeysThatFailTheSyntaxCheckSendNothing) {
    // The blanks refused include U+3000, the ideographic space, so a check for ASCII whitespace
    // alone would not be enough. Nothing is trimmed: a line break at the end makes the key
    // invalid.
    for (const char* key : {"", "glm.key-1\r\n", "\tglm", "glm\u3000key"}) {
        credentials.apiKey = key;
        EXPECT_EQ(failure<GLMUsageError>(), GLMUsageError(Case::invalidKey)) << key;
    }
    EXPECT_TRUE(loader.requests().empty());
}

TEST_F(GLMUsageServiceTest, StatusRule) {
    struct StatusCase {
        int status;
        GLMUsageError expected;
    };
    // Anything but 200 is refused, including 201. A 503 without Retry-After is an ordinary server
    // error and starts no cooldown, which is why the requests can be counted one per case
    // afterwards.
    const StatusCase cases[] = {
        {201, GLMUsageError::server(201)},        {301, GLMUsageError::server(301)},
        {401, GLMUsageError(Case::unauthorized)}, {403, GLMUsageError(Case::unauthorized)},
        {500, GLMUsageError::server(500)},        {503, GLMUsageError::server(503)},
    };
    for (const StatusCase& c : cases) {
        route(credentials.region, FakeUrlLoader::json(c.status, okBody));
        EXPECT_EQ(failure<GLMUsageError>(), c.expected) << c.status;
    }
    EXPECT_EQ(loader.requests().size(), std::size(cases));
}

TEST_F(GLMUsageServiceTest, RateLimitsCoolDownPerKeyAndRegion) {
    credentials.region = GLMRegion::china;
    route(GLMRegion::china, FakeUrlLoader::json(429, "{}"));
    route(GLMRegion::global, FakeUrlLoader::json(200, okBody));
    // A 429 without Retry-After gives 300 seconds. The repeated call is a second fetch, stopped by
    // the cooldown the first one left behind.
    EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), kNow.adding(300));
    EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), kNow.adding(300));
    EXPECT_EQ(loader.requestsTo(quotaURL(GLMRegion::china)).size(), 1u) << "the cooldown stops the second fetch";

    credentials.region = GLMRegion::global;
    EXPECT_NO_THROW(fetch()) << "the same key in the other region has a cooldown of its own";
    // The clock has not moved, so the first key's 300 seconds in this region are still running. If
    // they applied to the second key as well, the fetch would report 300 instead of the 45 from
    // its own reply.
    credentials = {"glm.key-2", GLMRegion::china};
    route(GLMRegion::china, FakeUrlLoader::json(503, "{}", {{"Retry-After", "45"}}));
    EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), kNow.adding(45)) << "another key has its own";
}

TEST(GLMUsageErrorTest, Messages) {
    // The status passed to server() is part of the text; the other kinds have fixed sentences.
    EXPECT_EQ(GLMUsageError::server(503).message(), "GLM quota request failed (HTTP 503). Try again later.");
    EXPECT_EQ(GLMUsageError(Case::invalidKey).message(), "Enter a valid GLM API key.");
    EXPECT_EQ(GLMUsageError(Case::unauthorized).message(),
              "GLM could not verify this API key. Check the key and selected region.");
    EXPECT_EQ(GLMUsageError(Case::unavailable).message(),
              "No personal GLM Coding Plan quota is available for this key and region.");
    EXPECT_EQ(GLMUsageError(Case::invalidResponse).message(),
              "GLM returned an unreadable quota response. Try again later.");
}

}  // namespace
}  // namespace tallimo
