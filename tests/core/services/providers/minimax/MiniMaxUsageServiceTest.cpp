/*
 * Checks how MiniMaxUsageService turns a key and a region into one request, and the answer into a
 * usage, a MiniMaxUsageError or a cooldown. The fetch tests use a fake loader, a fake clock and a
 * cooldown directory that lasts for one test, so a key that has run into a rate limit stays
 * refused there until the clock moves on. The decoding tests skip the network and pass a body and
 * a moment straight to the static usage(), through the helpers decode(), decodeError() and
 * decodeUsage(). The bodies report what remains, while the usage holds the share used, so the
 * expected figures are mostly 100 minus the number in the JSON.
 */
#include "core/services/providers/minimax/MiniMaxUsageService.h"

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
using Case = MiniMaxUsageError::Case;

constexpr const char* kKey = "sk-cp-token-plan-key";
const Date kNow{700000000};
// Answers give their end times on the Unix scale, so the test bodies are built from this value and
// the expected dates from kNow.
const double kNowUnix = kNow.unixSeconds();

// The outcome of a decoding or a fetch: the usage, or the error it threw.
using Outcome = std::variant<MiniMaxUsage, MiniMaxUsageError>;

// Catches only MiniMaxUsageError; another exception, such as one from the JSON parser, would
// escape and fail the test.
Outcome decode(const std::string& body, Date now = kNow) {
    try {
        return MiniMaxUsageService::usage(body, now);
    } catch (const MiniMaxUsageError& error) {
        return error;
    }
}

// Nothing means that the body was decoded, which the tables below use for their accepted rows.
std::optional<MiniMaxUsageError> decodeError(const std::string& body) {
    const Outcome outcome = decode(body);
    if (const auto* error = std::get_if<MiniMaxUsageError>(&outcome)) return *error;
    return std::nullopt;
}

// For bodies that must decode. An error is recorded as a failure and an empty usage returned, so
// callers check that a window exists before they read it.
MiniMaxUsage decodeUsage(const std::string& body, Date now = kNow) {
    const Outcome outcome = decode(body, now);
    if (const auto* error = std::get_if<MiniMaxUsageError>(&outcome)) {
        ADD_FAILURE() << "decoding failed: " << error->message();
        return {};
    }
    return std::get<MiniMaxUsage>(outcome);
}

// An answer with one model "general" whose members are `model` (a JSON object text).
std::string answerWithModel(const std::string& model) {
    // The text is spliced in as it is, so several objects joined by commas make several models and
    // an empty text makes an empty list.
    return R"({"base_resp": {"status_code": 0}, "model_remains": [)" + model + "]}";
}

// ---- fetch ----

class MiniMaxUsageServiceTest : public ::testing::Test {
protected:
    // One of the two is set after a refused fetch; both stay empty after one that wrongly
    // succeeded.
    struct Failure {
        std::optional<MiniMaxUsageError> serviceError;
        std::optional<Date> cooldownUntil;
    };
    Failure fetchFailure(const MiniMaxCredentials& credentials) {
        try {
            service.fetchUsage(credentials, loader);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const MiniMaxUsageError& error) {
            return {error, std::nullopt};
        } catch (const UsageRequestCooldownError& error) {
            return {std::nullopt, error.retryAt()};
        }
        return {};
    }

    // The order matters: cooldowns is built from env, and service from cooldowns and clock, and
    // members are initialised in the order of their declaration.
    TestEnvironment env;
    FakeClock clock{kNow};
    FakeUrlLoader loader;
    std::filesystem::path cooldowns = env.root() / "cooldowns";
    MiniMaxUsageService service{20, cooldowns, clock};
    // 75 percent remaining, so a successful fetch reports a session with 25 percent used.
    const std::string okBody =
        answerWithModel(R"({"model_name": "general", "current_interval_remaining_percent": 75})");
};

TEST_F(MiniMaxUsageServiceTest, SendsOneAuthenticatedGetToTheRegionsQuotaEndpoint) {
    for (const MiniMaxRegion region : kAllMiniMaxRegions) {
        // Drops the previous region's request, so that the count below covers this one alone.
        loader.clearRequests();
        loader.route(quotaURL(region), FakeUrlLoader::json(200, okBody));

        const MiniMaxUsage usage = service.fetchUsage({kKey, region}, loader);
        EXPECT_EQ(usage.session, (MiniMaxUsageWindow{25, std::nullopt}));

        const auto requests = loader.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].url, quotaURL(region));
        EXPECT_EQ(requests[0].timeoutSeconds, 20);
        EXPECT_EQ(requests[0].body, "");
        const HttpHeaders expected = {
            {"Authorization", std::string("Bearer ") + kKey},
            {"Accept", "application/json"},
            {"Content-Type", "application/json"},
        };
        EXPECT_EQ(requests[0].headers, expected);
    }
    EXPECT_NE(quotaURL(MiniMaxRegion::china), quotaURL(MiniMaxRegion::global));
}

TEST_F(MiniMaxUsageServiceTest, RefusesUnusableKeysBeforeSendingAnything) {
    // A usable answer stands ready, so a key that slipped through would show up as a successful
    // fetch and as a recorded request.
    loader.route(quotaURL(MiniMaxRegion::global), FakeUrlLoader::json(200, okBody));
    // Besides the empty key and the refused prefix, the list has white space at the start, in the
    // middle and at the end, invisible or separating characters beyond ASCII, and a NUL. The
    // explicit length of 4 is needed there, because a string built from the bare literal would end
    // at the NUL and be just "ke".
    for (const std::string& key :
         std::vector<std::string>{"", "sk-api-pay-as-you-go", "key ", "key\n", " key", "ke\ty", "ke\u00A0y",
                                  "ke\u200Dy", "ke\u2028y", std::string("ke\0y", 4)}) {
        EXPECT_EQ(fetchFailure({key, MiniMaxRegion::global}).serviceError, MiniMaxUsageError(Case::invalidKey))
            << "key: " << key;
    }
    EXPECT_TRUE(loader.requests().empty());

    // Only the refused prefix at the very start counts, and nothing is trimmed.
    EXPECT_NO_THROW(service.fetchUsage({"key-sk-api-", MiniMaxRegion::global}, loader));
}

TEST_F(MiniMaxUsageServiceTest, MapsAnswersByTheStatusRule) {
    struct Row {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<MiniMaxUsageError> error;
        std::optional<double> cooldown;  // seconds from now
    };
    // The HTTP status comes first: 401, 403 and 204 give their errors although okBody would
    // decode. A 429 always starts a cooldown, of 300 seconds when the answer names none, whereas a
    // 503 does so only with Retry-After. Rows that leave out the last member have no cooldown.
    const Row rows[] = {
        {"401", FakeUrlLoader::json(401, okBody), MiniMaxUsageError(Case::unauthorized)},
        {"403", FakeUrlLoader::json(403, okBody), MiniMaxUsageError(Case::unauthorized)},
        {"204 is not decoded", FakeUrlLoader::json(204, okBody), MiniMaxUsageError::server(204)},
        {"302", FakeUrlLoader::json(302, ""), MiniMaxUsageError::server(302)},
        {"500", FakeUrlLoader::json(500, "oops"), MiniMaxUsageError::server(500)},
        {"503 without Retry-After", FakeUrlLoader::json(503, "down"), MiniMaxUsageError::server(503)},
        {"no HTTP status", FakeUrlLoader::Reply{.status = 0}, MiniMaxUsageError(Case::invalidResponse)},
        {"200 unreadable", FakeUrlLoader::json(200, "<html>"), MiniMaxUsageError(Case::invalidResponse)},
        {"429 without Retry-After", FakeUrlLoader::json(429, "{}"), std::nullopt, 300},
        {"429 with Retry-After", FakeUrlLoader::json(429, "{}", {{"Retry-After", "120"}}), std::nullopt, 120},
        {"503 with Retry-After", FakeUrlLoader::json(503, "{}", {{"Retry-After", "120"}}), std::nullopt, 120},
    };
    for (const Row& row : rows) {
        loader.clearRequests();
        loader.route(quotaURL(MiniMaxRegion::global), row.reply);
        // The row's index makes each key different. With a shared key, the cooldown stored by one
        // row would refuse the fetches of the rows after it.
        const MiniMaxCredentials credentials{std::string("key-for-") + std::to_string(&row - rows),
                                             MiniMaxRegion::global};
        const Failure failure = fetchFailure(credentials);
        EXPECT_EQ(failure.serviceError, row.error) << row.name;
        EXPECT_EQ(failure.cooldownUntil, row.cooldown ? std::optional(kNow.adding(*row.cooldown)) : std::nullopt)
            << row.name;

        // Only a recorded rate limit keeps the same request from going out again.
        fetchFailure(credentials);
        // The first fetch is sent in either case. The second adds a request only when no cooldown
        // was stored, hence 1 or 2.
        EXPECT_EQ(loader.requests().size(), row.cooldown ? 1u : 2u) << row.name;
    }
}

TEST_F(MiniMaxUsageServiceTest, AStoredCooldownRefusesOnlyTheSameRequest) {
    loader.route(quotaURL(MiniMaxRegion::global), FakeUrlLoader::json(200, okBody));
    loader.route(quotaURL(MiniMaxRegion::china), FakeUrlLoader::json(200, okBody));
    const MiniMaxCredentials credentials{kKey, MiniMaxRegion::global};
    const Date until = kNow.adding(90);
    // The key is derived from the very request the service would send. It depends on the
    // credential and on the region, which is why the two fetches further down go through.
    applyRequestCooldown(requestCooldownKey(service.makeRequest(credentials)), until, cooldowns, clock);

    EXPECT_EQ(fetchFailure(credentials).cooldownUntil, until);
    EXPECT_TRUE(loader.requests().empty());

    EXPECT_NO_THROW(service.fetchUsage({"another-key", MiniMaxRegion::global}, loader));
    EXPECT_NO_THROW(service.fetchUsage({kKey, MiniMaxRegion::china}, loader));
    // At exactly the stored moment the request is allowed again; the cooldown ends with its date
    // and not one second after it.
    clock.advance(90);
    EXPECT_NO_THROW(service.fetchUsage(credentials, loader));
    // The other key, the other region and the fetch after the cooldown make three; the refused one
    // never reached the loader.
    EXPECT_EQ(loader.requests().size(), 3u);
}

TEST_F(MiniMaxUsageServiceTest, TransportFailuresPassThroughUnchanged) {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::timedOut;
    loader.route(quotaURL(MiniMaxRegion::global), reply);
    // Catches the error by hand because its code matters too: the original timedOut must arrive,
    // not wrapped in a MiniMaxUsageError.
    try {
        service.fetchUsage({kKey, MiniMaxRegion::global}, loader);
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::timedOut);
    }
}

TEST_F(MiniMaxUsageServiceTest, TheUsageIsDecodedAtTheMomentTheAnswerArrives) {
    loader.route([](const HttpRequest&) { return true; },
                 [&](const HttpRequest&) {
                     clock.advance(30);  // the answer takes its time
                     return FakeUrlLoader::json(
                         200, answerWithModel(R"({"model_name": "general", "current_interval_remaining_percent": 50,
                                          "remains_time": 60000})"));
                 });
    const MiniMaxUsage usage = service.fetchUsage({kKey, MiniMaxRegion::global}, loader);
    ASSERT_TRUE(usage.session);
    // The 60000 milliseconds count from the arrival at kNow plus 30. Counting from the moment of
    // sending would give kNow plus 60 and be half a minute early.
    EXPECT_EQ(usage.session->resetsAt, kNow.adding(30 + 60));
}

// ---- decoding ----

TEST(MiniMaxUsageDecodingTest, ReadsTheDataPayloadWhenPresent) {
    // Models at the top level are ignored once "data" exists; a top-level plan still fills in.
    const MiniMaxUsage usage = decodeUsage(R"({
        "base_resp": {"status_code": 0, "status_msg": "success"},
        "model_remains": [{"model_name": "general", "current_interval_remaining_percent": 1}],
        "current_subscribe_title": "Top Plan",
        "data": {
            "base_resp": {"status_code": 0},
            "model_remains": [{"model_name": "general", "current_interval_remaining_percent": 90,
                               "current_weekly_remaining_percent": 40}]
        }
    })");
    // 90 remaining in the inner model gives 10 used; the outer model, with 1 remaining, would have
    // given 99.
    EXPECT_EQ(usage.session, (MiniMaxUsageWindow{10, std::nullopt}));
    EXPECT_EQ(usage.weekly, (MiniMaxUsageWindow{60, std::nullopt}));
    EXPECT_FALSE(usage.weeklyUnlimited);
    EXPECT_EQ(usage.plan, "Top Plan");

    // A plan in "data" wins; a "data" of null counts as absent.
    EXPECT_EQ(decodeUsage(R"({"plan_name": "Top", "data": {"plan_name": "Inner", "model_remains": [
        {"model_name": "general", "current_interval_remaining_percent": 90}]}})")
                  .plan,
              "Inner");
    // With null in place of the payload, the top level is read as if the member weren't there.
    EXPECT_EQ(decodeUsage(R"({"data": null, "model_remains": [
        {"model_name": "general", "current_interval_remaining_percent": 90}]})")
                  .session,
              (MiniMaxUsageWindow{10, std::nullopt}));
}

TEST(MiniMaxUsageDecodingTest, StatusCodesDecideTheError) {
    // The models are valid in every row, so the status alone decides the outcome.
    const std::string models =
        R"("model_remains": [{"model_name": "general", "current_interval_remaining_percent": 9}])";
    struct Row {
        std::string baseResp;
        std::optional<MiniMaxUsageError> error;  // nothing: decodes
    };
    // A code may be a number or a numeric string, with a sign, as long as it is whole: 0.0 and
    // "-0" are zero. A missing code, 0.5, a leading space, a boolean or a number too large for an
    // integer makes the answer unreadable. Messages are compared without regard to case and can
    // turn an ordinary code like 7 into unauthorized, but the API key message must match as a
    // whole: with ", really" added it stays api(7). A message that isn't text is ignored.
    const Row rows[] = {
        {R"({"status_code": 0})", std::nullopt},
        {R"({"status_code": "0"})", std::nullopt},
        {R"({"status_code": 0.0})", std::nullopt},
        {R"({"status_code": "-0"})", std::nullopt},
        {R"({})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": null})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": "abc"})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": " 0"})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": 0.5})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": "99999999999999999999"})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": true})", MiniMaxUsageError(Case::invalidResponse)},
        {R"({"status_code": 401})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": 403})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": "1004"})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": 7, "status_msg": "Invalid API Key"})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": 7, "status_msg": "Please LogIn again"})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": 7, "status_msg": "log in first"})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": 7, "status_msg": "cookie expired"})", MiniMaxUsageError(Case::unauthorized)},
        {R"({"status_code": 2062, "status_msg": "no plan"})", MiniMaxUsageError(Case::unavailable)},
        {R"({"status_code": "+1234", "status_msg": "busy"})", MiniMaxUsageError::api(1234)},
        {R"({"status_code": -5, "status_msg": 12})", MiniMaxUsageError::api(-5)},
        {R"({"status_code": 7, "status_msg": "invalid api key, really"})", MiniMaxUsageError::api(7)},
    };
    for (const Row& row : rows) {
        // First with the status at the top level, where an accepted row must decode without an
        // error.
        EXPECT_EQ(decodeError("{" + models + R"(, "base_resp": )" + row.baseResp + "}"), row.error) << row.baseResp;
        // The chosen payload's status counts too, after the top level's.
        EXPECT_EQ(decodeError(R"({"base_resp": {"status_code": 0}, "data": {)" + models + R"(, "base_resp": )" +
                              row.baseResp + "}}"),
                  row.error)
            << "in data: " << row.baseResp;
    }
    // The top level's code is looked at first.
    EXPECT_EQ(decodeError(R"({"base_resp": {"status_code": 2062}, "data": {"base_resp": {"status_code": 1004}}})"),
              MiniMaxUsageError(Case::unavailable));
    EXPECT_EQ(MiniMaxUsageError::api(1234).message(), "MiniMax quota request failed (code 1234). Try again later.");
}

TEST(MiniMaxUsageDecodingTest, MalformedShapesAreUnreadable) {
    // Each body breaks the expected shape: it isn't JSON, its root isn't an object, or a
    // structural member has the wrong type. That is invalidResponse, while a well-formed answer
    // without a suitable model is unavailable.
    for (const std::string& body : std::vector<std::string>{
             "",
             "not json",
             "[]",
             "null",
             "42",
             R"({"base_resp": "ok"})",
             R"({"model_remains": {"model_name": "general"}})",
             R"({"model_remains": [1]})",
             R"({"model_remains": [{"model_name": 5, "current_interval_remaining_percent": 1}]})",
             R"({"data": "x"})",
             R"({"data": []})",
             R"({"data": {"base_resp": []}})",
         }) {
        EXPECT_EQ(decodeError(body), MiniMaxUsageError(Case::invalidResponse)) << body;
    }
    // Lenient members never fail the answer: a bad plan is skipped, a bad count is absent.
    const MiniMaxUsage lenient = decodeUsage(R"({"plan_name": 3, "current_combo_card": "x", "model_remains": [
        {"model_name": null, "current_interval_remaining_percent": 1},
        {"model_name": "general", "current_interval_remaining_percent": 9, "current_interval_total_count": [1],
         "end_time": {"at": 1}}]})");
    // Neither the number in plan_name nor the text in current_combo_card can supply a title, so
    // there is no plan.
    EXPECT_EQ(lenient.plan, std::nullopt);
    // 9 remaining gives 91 used; the unusable count and end time don't matter beside it. The first
    // model's null name is tolerated, where the 5 in the list above is not.
    EXPECT_EQ(lenient.session, (MiniMaxUsageWindow{91, std::nullopt}));
}

TEST(MiniMaxUsageDecodingTest, ChoosesTheGeneralModelElseAMiniMaxModel) {
    // The name goes into the JSON unescaped, so the "\\n" in a row below reaches the parser as an
    // escape and becomes a line break within the name.
    const auto model = [](const std::string& name, int remaining) {
        return R"({"model_name": ")" + name + R"(", "current_interval_remaining_percent": )" +
               std::to_string(remaining) + "}";
    };
    struct Row {
        std::string models;
        std::optional<double> sessionUsed;  // nothing: unavailable
    };
    // A model named general wins wherever it stands in the list, after trimming and without regard
    // to case: 70 remaining gives 30 used although a MiniMax model comes first. "General Purpose"
    // isn't that model, so minimax-m2 is taken. Without a general one, a name such as
    // M2.7-lightning also qualifies, but speech-02, video and xm2.1 don't.
    const Row rows[] = {
        {model("MiniMax-M2.5", 90) + "," + model("  General\\n", 70), 30},
        {model("MiniMax-M1", 80), 20},
        {model("speech-02", 99) + "," + model("M2.7-lightning", 60), 40},
        {model("General Purpose", 10) + "," + model("minimax-m2", 50), 50},
        {model("speech-02", 99) + "," + model("video", 98), std::nullopt},
        {model("xm2.1", 99), std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::string body = answerWithModel(row.models);
        if (row.sessionUsed) {
            const MiniMaxUsage usage = decodeUsage(body);
            ASSERT_TRUE(usage.session) << row.models;
            EXPECT_DOUBLE_EQ(usage.session->usedPercent, *row.sessionUsed) << row.models;
        } else {
            EXPECT_EQ(decodeError(body), MiniMaxUsageError(Case::unavailable)) << row.models;
        }
    }
    // A missing list of models is treated like an empty one.
    EXPECT_EQ(decodeError(R"({"base_resp": {"status_code": 0}})"), MiniMaxUsageError(Case::unavailable));
}

// The remaining percentage decides when there is one; otherwise the two counts do. Despite its
// name, the usage count is read as what is left: 400 of 500 leaves 20 percent used.
TEST(MiniMaxUsageDecodingTest, UsedShareFollowsTheWindowRule) {
    struct Row {
        const char* fields;          // members of the 5-hour window
        std::optional<double> used;  // nothing: no window
    };
    // Results are held between 0 and 100: 600 of 500 left gives 0, and -20 percent remaining gives
    // 100. Counts may be numeric strings such as "1e3", where 250 of 1000 left gives 75, but not
    // with spaces, in hexadecimal or infinite. A total of zero, a negative count, a missing one or
    // a quotient too large for a double gives no window. Status 0 switches the window off, and so
    // does status 3 at 100 percent, unless a positive total shows that there is a limit.
    const Row rows[] = {
        {R"("current_interval_remaining_percent": 37.5, "current_interval_total_count": 10,
            "current_interval_usage_count": 10)",
         62.5},
        {R"("current_interval_total_count": 500, "current_interval_usage_count": 400)", 20},
        {R"("current_interval_total_count": 500, "current_interval_usage_count": 600)", 0},
        {R"("current_interval_remaining_percent": -20)", 100},
        {R"("current_interval_remaining_percent": 130)", 0},
        {R"("current_interval_total_count": "500", "current_interval_usage_count": "100.0")", 80},
        {R"("current_interval_total_count": "1e3", "current_interval_usage_count": 250)", 75},
        {R"("current_interval_total_count": " 500", "current_interval_usage_count": 100)", std::nullopt},
        {R"("current_interval_total_count": "500 ", "current_interval_usage_count": 100)", std::nullopt},
        {R"("current_interval_total_count": "0x1F4", "current_interval_usage_count": 100)", std::nullopt},
        {R"("current_interval_total_count": "500", "current_interval_usage_count": "inf")", std::nullopt},
        {R"("current_interval_total_count": 0, "current_interval_usage_count": 0)", std::nullopt},
        {R"("current_interval_total_count": 500, "current_interval_usage_count": -1)", std::nullopt},
        {R"("current_interval_total_count": 500)", std::nullopt},
        {R"("current_interval_total_count": 1e-320, "current_interval_usage_count": 1e300)", std::nullopt},
        {R"("current_interval_status": 0, "current_interval_remaining_percent": 50)", std::nullopt},
        {R"("current_interval_status": 3, "current_interval_remaining_percent": 100)", std::nullopt},
        {R"("current_interval_status": 3, "current_interval_remaining_percent": 100,
            "current_interval_total_count": 0, "current_interval_usage_count": 0)",
         std::nullopt},
        {R"("current_interval_status": 3, "current_interval_remaining_percent": 100,
            "current_interval_total_count": 50)",
         0},
        {R"("current_interval_status": 3, "current_interval_remaining_percent": 99)", 1},
        {R"("current_interval_status": 1, "current_interval_remaining_percent": 100)", 0},
    };
    // The answer would be unavailable with no window at all, and decodeUsage() would then record a
    // failure for the rows that expect none.
    for (const Row& row : rows) {
        // A weekly window keeps the answer usable when the 5-hour one is absent.
        const std::string body = answerWithModel(std::string(R"({"model_name": "general",
            "current_weekly_remaining_percent": 50, )") +
                                                 row.fields + "}");
        const MiniMaxUsage usage = decodeUsage(body);
        if (row.used) {
            ASSERT_TRUE(usage.session) << row.fields;
            EXPECT_DOUBLE_EQ(usage.session->usedPercent, *row.used) << row.fields;
        } else {
            EXPECT_FALSE(usage.session) << row.fields;
        }
    }
}

TEST(MiniMaxUsageDecodingTest, AnUnlimitedWeekHasNoWeeklyWindow) {
    // Status 3 with 100 percent remaining means no weekly limit. The total of 80 doesn't change
    // that, unlike in the 5-hour window, where a positive total keeps the window.
    const MiniMaxUsage usage = decodeUsage(answerWithModel(R"({"model_name": "general",
        "current_weekly_status": 3, "current_weekly_remaining_percent": 100, "current_weekly_total_count": 80,
        "current_interval_remaining_percent": 40})"));
    EXPECT_TRUE(usage.weeklyUnlimited);
    EXPECT_FALSE(usage.weekly);
    EXPECT_EQ(usage.session, (MiniMaxUsageWindow{60, std::nullopt}));

    // Unlimited and no 5-hour window: nothing to show.
    EXPECT_EQ(decodeError(answerWithModel(R"({"model_name": "general", "current_weekly_status": 3,
        "current_weekly_remaining_percent": 100})")),
              MiniMaxUsageError(Case::unavailable));
    // Status 3 below 100 % is an ordinary window.
    const MiniMaxUsage limited = decodeUsage(answerWithModel(R"({"model_name": "general",
        "current_weekly_status": 3, "current_weekly_remaining_percent": 90})"));
    // With 90 remaining the same status leaves a normal window with 10 percent used.
    EXPECT_FALSE(limited.weeklyUnlimited);
    EXPECT_EQ(limited.weekly, (MiniMaxUsageWindow{10, std::nullopt}));
}

TEST(MiniMaxUsageDecodingTest, ResetTimesComeFromTheEndTimeElseTheRemainingTime) {
    const double inOneHour = kNowUnix + 3600;
    // The fields are appended to the model, so they have to begin with a comma. The check is an
    // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value; the
    // condition in the return then keeps a missing window from being read.
    const auto weeklyReset = [](const std::string& fields) {
        const MiniMaxUsage usage = decodeUsage(
            answerWithModel(R"({"model_name": "general", "current_weekly_remaining_percent": 50)" + fields + "}"));
        EXPECT_TRUE(usage.weekly) << fields;
        return usage.weekly ? usage.weekly->resetsAt : std::nullopt;
    };
    const auto sessionReset = [](const std::string& fields) {
        const MiniMaxUsage usage = decodeUsage(
            answerWithModel(R"({"model_name": "general", "current_interval_remaining_percent": 50)" + fields + "}"));
        EXPECT_TRUE(usage.session) << fields;
        return usage.session ? usage.session->resetsAt : std::nullopt;
    };
    // Writes plain decimals with three places, so that large times don't turn into an exponent and
    // milliseconds survive.
    const auto number = [](double value) { return fmt::format("{:.3f}", value); };

    // Seconds and milliseconds name the same instant.
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": " + number(inOneHour)), kNow.adding(3600));
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": " + number(inOneHour * 1000)), kNow.adding(3600));
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": \"" + number(inOneHour) + "\""), kNow.adding(3600));
    // Past, too far ahead, or too small to be a time: dropped, and the remaining time decides.
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": " + number(kNowUnix - 1) + ", \"weekly_remains_time\": 5000"),
              kNow.adding(5));
    // An end equal to the current moment already counts as past, and with no remaining time to
    // fall back on there is no reset date.
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": " + number(kNowUnix)), std::nullopt);
    // The limit is seven days plus a minute, 604800 + 60 = 604860 seconds, and is still accepted
    // itself. One second more is dropped, and the 7000 milliseconds below decide.
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": " + number(kNowUnix + 604860)), kNow.adding(604860));
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": " + number(kNowUnix + 604861) + ", \"weekly_remains_time\": 7000"),
              kNow.adding(7));
    // Read as seconds this would lie far in the past; the remaining 1000 milliseconds give a reset
    // one second from now.
    EXPECT_EQ(weeklyReset(", \"weekly_end_time\": 999999999, \"weekly_remains_time\": 1000"), kNow.adding(1));
    // The 5-hour window reads its own members, with its own limit.
    EXPECT_EQ(sessionReset(", \"end_time\": " + number(inOneHour)), kNow.adding(3600));
    // Here the limit is five hours plus a minute, 18000 + 60 = 18060 seconds, so 18061 is just too
    // far.
    EXPECT_EQ(sessionReset(", \"end_time\": " + number(kNowUnix + 18061)), std::nullopt);
    // The remaining time is in milliseconds and has the same limit: 18060000 is accepted, a single
    // millisecond more is not.
    EXPECT_EQ(sessionReset(", \"remains_time\": 18060000"), kNow.adding(18060));
    EXPECT_EQ(sessionReset(", \"remains_time\": 18060001"), std::nullopt);
    // No time left is no reset date, not a reset at this moment.
    EXPECT_EQ(sessionReset(", \"remains_time\": 0"), std::nullopt);
    EXPECT_EQ(sessionReset(", \"weekly_end_time\": " + number(inOneHour)), std::nullopt);
}

TEST(MiniMaxUsageDecodingTest, ThePlanIsTheFirstNonBlankCandidate) {
    struct Row {
        const char* members;
        std::optional<std::string> plan;
    };
    // The rows set neighbouring candidates against each other: current_subscribe_title goes before
    // plan_name, combo_title before current_plan_title, and that before the card's title. A
    // candidate is trimmed first, so one made of white space gives way to the next, and a value
    // that isn't text is passed over without failing the answer.
    const Row rows[] = {
        {R"("current_subscribe_title": " Plus ", "plan_name": "Max")", "Plus"},
        {R"("current_subscribe_title": " \n", "plan_name": "Max")", "Max"},
        {R"("combo_title": "Combo", "current_plan_title": "Current")", "Combo"},
        {R"("current_plan_title": "Current", "current_combo_card": {"title": "Card"})", "Current"},
        {R"("current_combo_card": {"title": "\tCard"})", "Card"},
        {R"("current_combo_card": {"title": 4}, "plan_name": false)", std::nullopt},
        {R"("current_combo_card": ["Card"])", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::string body =
            std::string("{") + row.members +
            R"(, "model_remains": [{"model_name": "general", "current_interval_remaining_percent": 9}]})";
        // The added model keeps the answer usable, since a body with a plan and no quota wouldn't
        // decode.
        EXPECT_EQ(decodeUsage(body).plan, row.plan) << row.members;
    }
}

TEST(MiniMaxUsageErrorTest, MessagesNameTheCase) {
    struct Row {
        MiniMaxUsageError error;
        const char* message;
    };
    const Row rows[] = {
        {MiniMaxUsageError::server(502), "MiniMax quota request failed (HTTP 502). Try again later."},
        {MiniMaxUsageError::api(2013), "MiniMax quota request failed (code 2013). Try again later."},
        {MiniMaxUsageError(Case::invalidKey), "Enter a valid MiniMax Token Plan key."},
        {MiniMaxUsageError(Case::unauthorized),
         "MiniMax could not verify this key. Check the Token Plan key and selected region."},
        {MiniMaxUsageError(Case::unavailable), "No MiniMax Token Plan quota is available for this key and region."},
        {MiniMaxUsageError(Case::invalidResponse), "MiniMax returned an unreadable quota response. Try again later."},
    };
    for (const Row& row : rows) EXPECT_EQ(row.error.message(), row.message);
    // Equality takes in the number and the kind: the same 500 as an HTTP status and as an API code
    // makes two different errors.
    EXPECT_NE(MiniMaxUsageError::server(500), MiniMaxUsageError::server(502));
    EXPECT_NE(MiniMaxUsageError::server(500), MiniMaxUsageError::api(500));
}

}  // namespace
}  // namespace tallimo
