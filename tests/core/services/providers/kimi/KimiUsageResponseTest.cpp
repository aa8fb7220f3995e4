/*
 * Checks how a usage reply in JSON is decoded and how the session, weekly and monthly windows are
 * then worked out from it. A reply can hold a usage detail, a list of limits and ratio pools; the
 * weekly window draws on the detail or a pool, the session window on the first limit or a pool,
 * and the monthly window on a pool alone. The early tests cover the single parts, the later ones
 * the choice between two sources that describe the same window. The last test repeats the decoding
 * for replies wrapped in an envelope with a status code. Expected percentages are compared
 * exactly, without a tolerance.
 */
#include "core/services/providers/kimi/KimiUsageResponse.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

namespace tallimo {
namespace {

// 2025-03-01T08:00:00Z in seconds since 1970.
constexpr double kReset = 1740816000;
// The same moment as kReset, as text: this one goes into the JSON bodies, the number into the
// expected windows.
constexpr const char* kResetText = "2025-03-01T08:00:00Z";

// Takes 0 to 59 only, as the value lands in the seconds field with no carry into the minutes. The
// padding turns 1 into "01", which keeps the text valid ISO 8601.
std::string resetPlus(int seconds) { return fmt::format("2025-03-01T08:00:{:02d}Z", seconds); }

KimiUsageResponse decode(const std::string& body) { return KimiUsageResponse::decode(body); }

// Missing parts are no error: an empty object equals a default-built response and has no windows.
TEST(KimiUsageResponseTest, OnlyATopLevelObjectIsRequired) {
    const auto empty = decode("{}");
    EXPECT_EQ(empty, KimiUsageResponse{});
    EXPECT_FALSE(empty.sessionWindow());
    EXPECT_FALSE(empty.weeklyWindow());
    EXPECT_FALSE(empty.monthlyWindow());

    // The first three are valid JSON of the wrong type, the last two are not JSON at all. Callers
    // see the same exception type for both.
    for (const char* broken : {"[]", "\"text\"", "12", "", "{"}) {
        EXPECT_THROW(decode(broken), JsonDecodeError) << broken;
    }
    // Parts of the wrong shape only go missing.
    EXPECT_EQ(decode(R"({"usage":[],"limits":{},"usages":"x","other":1})"), KimiUsageResponse{});
}

// The limit is the one required member. Text counts as a number only if the whole string is one,
// so "40" and "1e3" pass while " 40" and "40 " don't. An unreadable limit drops the whole detail,
// whereas an unreadable used or remaining value is merely left empty.
TEST(KimiUsageResponseTest, UsageDetailNeedsANumericLimit) {
    struct Case {
        const char* usage;
        std::optional<KimiUsageDetail> expected;
    };
    const Case cases[] = {
        {R"({"used":1})", std::nullopt},
        {R"({"limit":null,"used":1})", std::nullopt},
        {R"({"limit":"many"})", std::nullopt},
        {R"({"limit":" 40"})", std::nullopt},
        {R"({"limit":"40 "})", std::nullopt},
        {R"({"limit":true})", std::nullopt},
        {R"({"limit":"40"})", KimiUsageDetail{40, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"limit":"1e3","used":"12.5","remaining":"x"})", KimiUsageDetail{1000, 12.5, std::nullopt, std::nullopt}},
        {R"({"limit":100,"used":null,"remaining":80})", KimiUsageDetail{100, std::nullopt, 80, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(std::string(R"({"usage":)") + c.usage + "}").usage, c.expected) << c.usage;
    }
    // The text "inf" passes as a number here, so the percentage calculation has to cope with
    // infinite values.
    EXPECT_TRUE(std::isinf(*decode(R"({"usage":{"limit":1,"used":"inf"}})").usage->used));

    try {
        // Called directly because decode() swallows this error and just leaves usage empty. The
        // path given to the reader is the prefix of the reported one: "usage" becomes
        // "usage.limit".
        KimiUsageDetail::fromJson(JsonReader(parseJson("{}"), "usage"));
        ADD_FAILURE() << "decoded without a limit";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.kind(), JsonDecodeError::Case::keyNotFound);
        EXPECT_EQ(error.path(), "usage.limit");
        EXPECT_EQ(error.detail(), "Missing Kimi limit");
    }
}

// Null and true are passed over and the search goes on to the next key. A number ends the search:
// it is kept as the text "1740816000.0", so the valid reset_at after it is not used and there is
// no reset moment. The text is stored as received, offset included, and 16:00 at +08:00 gives the
// same moment as 08:00Z.
TEST(KimiUsageResponseTest, ResetTimeIsTakenFromTheFirstKeyThatGivesOne) {
    struct Case {
        const char* members;
        std::optional<std::string> resetTime;
        std::optional<double> resetAt;
    };
    const Case cases[] = {
        {R"("resetTime":"2025-03-01T08:00:00.250Z","reset_at":"2026-01-01T00:00:00Z")", "2025-03-01T08:00:00.250Z",
         kReset + 0.25},
        {R"("reset_time":"2025-03-01T16:00:00+08:00")", "2025-03-01T16:00:00+08:00", kReset},
        {R"("resetAt":null,"reset_at":"2025-03-01T08:00:00Z")", kResetText, kReset},
        {R"("resetTime":true,"reset_time":"2025-03-01T08:00:00Z")", kResetText, kReset},
        // A number survives as text but names no moment: only ISO 8601 text is a reset time.
        {R"("resetTime":1740816000,"reset_at":"2025-03-01T08:00:00Z")", "1740816000.0", std::nullopt},
        {R"("resetAt":1.5)", "1.5", std::nullopt},
        {R"("resetTime":"2025-03-01")", "2025-03-01", std::nullopt},
        {R"("x":1)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto usage = decode(std::string(R"({"usage":{"limit":100,)") + c.members + "}}").usage;
        ASSERT_TRUE(usage) << c.members;
        EXPECT_EQ(usage->resetTime, c.resetTime) << c.members;
        // The length of 60 has no bearing on the result; only the parsed reset moment is compared.
        EXPECT_EQ(usage->rateWindow(60).resetAt, c.resetAt) << c.members;
    }
}

// The percentage is used / limit * 100, held between 0 and 100, so 150 of 100 gives 100 and -5
// gives 0. Without a used value it comes from limit - remaining: 100 - 80 gives 20. If both are
// present, used wins, so 30 used with 10 remaining is 30, not 90. A limit that is zero, negative
// or NaN gives 0, as does infinity over infinity.
TEST(KimiUsageResponseTest, DetailPercentage) {
    struct Case {
        double limit;
        std::optional<double> used;
        std::optional<double> remaining;
        double percent;
    };
    const double nan = std::nan("");
    const double inf = INFINITY;
    const Case cases[] = {
        {100, 30, std::nullopt, 30}, {100, std::nullopt, 80, 20},   {100, 150, std::nullopt, 100},
        {100, std::nullopt, 150, 0}, {0, 5, std::nullopt, 0},       {100, std::nullopt, std::nullopt, 0},
        {100, 30, 10, 30},           {100, -5, std::nullopt, 0},    {-10, 5, std::nullopt, 0},
        {nan, 5, std::nullopt, 0},   {100, inf, std::nullopt, 100}, {100, nan, std::nullopt, 0},
        {inf, inf, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const RateWindow window = KimiUsageDetail{c.limit, c.used, c.remaining, std::nullopt}.rateWindow(604800);
        // NaN equals nothing, itself included, so a NaN that slipped through the calculation would
        // fail here.
        EXPECT_EQ(window.usedPercent, c.percent)
            << c.limit << " " << c.used.value_or(-1) << " " << c.remaining.value_or(-1);
        EXPECT_EQ(window.limitWindowSeconds, 604800);
    }
}

// The list is all or nothing: the first body opens with a good entry, yet the second, lacking a
// detail, discards both. A null window is allowed and counts as absent, but a window of another
// type, such as 300, is an error.
TEST(KimiUsageResponseTest, OneBadLimitEntryDropsTheWholeList) {
    EXPECT_FALSE(decode(R"({"limits":[{"detail":{"limit":10}},{"window":{"duration":5}}]})").limits);
    EXPECT_FALSE(decode(R"({"limits":[{"detail":{"limit":10},"window":300}]})").limits);
    EXPECT_FALSE(decode(R"({"limits":[{"detail":null}]})").limits);
    EXPECT_FALSE(decode(R"({"limits":[{"detail":{"used":1}}]})").limits);
    EXPECT_FALSE(decode(R"({"limits":[5]})").limits);

    const auto response = decode(R"({"limits":[{"detail":{"limit":10,"used":5},"window":null}],
                                     "usages":{"limit_5h":{"used_ratio":0.2}}})");
    ASSERT_TRUE(response.limits);
    EXPECT_FALSE(response.limits->at(0).window);
    EXPECT_EQ(response.sessionWindow()->window.usedPercent, 20);  // a session pool wins

    const auto withoutPool = decode(R"({"limits":[{"detail":{"limit":10,"used":5},"window":null}]})");
    // 5 of 10 is 50 percent. A limit without a window is taken to last five hours, hence 18000
    // seconds.
    EXPECT_EQ(withoutPool.sessionWindow()->window, (RateWindow{50, std::nullopt, 18000}));
    // An empty list stays distinct from a missing one, though neither yields a session.
    EXPECT_EQ(decode(R"({"limits":[]})").limits, std::vector<KimiRateLimit>{});
    EXPECT_FALSE(decode(R"({"limits":[]})").sessionWindow());
}

// Units match with or without the TIME_UNIT_ prefix, in singular or plural and in either case. A
// missing or unknown unit counts as minutes, so 2 TIME_UNIT_WEEK is 2 * 60 = 120 seconds. The
// duration must be a JSON number with a whole value: 5.0 works, while 5.5 and the text "5" give 0.
// A negative duration keeps its sign, so callers can't assume a result of zero or more.
TEST(KimiUsageResponseTest, LimitWindowLength) {
    struct Case {
        const char* window;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {R"({"duration":300,"timeUnit":"TIME_UNIT_MINUTE"})", 18000},
        {R"({"duration":5,"time_unit":"hours"})", 18000},
        {R"({"duration":5,"timeUnit":7,"time_unit":"Hour"})", 18000},
        {R"({"duration":7,"timeUnit":"TIME_UNIT_DAY"})", 604800},
        {R"({"duration":90,"timeUnit":"seconds"})", 90},
        {R"({"duration":2,"timeUnit":"TIME_UNIT_WEEK"})", 120},
        {R"({"duration":2})", 120},
        {R"({"timeUnit":"HOURS"})", 0},
        {R"({"duration":"5","timeUnit":"HOURS"})", 0},
        {R"({"duration":5.5,"timeUnit":"HOURS"})", 0},
        {R"({"duration":5.0,"timeUnit":"HOURS"})", 18000},
        {R"({"duration":-1,"timeUnit":"HOURS"})", -3600},
        // A length that does not fit in 64 bits is no usable length.
        {R"({"duration":9223372036854775807,"timeUnit":"DAYS"})", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KimiLimitWindow::fromJson(JsonReader(parseJson(c.window))).seconds(), c.seconds) << c.window;
    }
}

// Position decides, not length: the seven-day limit comes first and becomes the session at 70
// percent, although the second entry is the five-hour one.
TEST(KimiUsageResponseTest, OnlyTheFirstLimitIsTheSession) {
    const auto response = decode(R"({"limits":[
        {"window":{"duration":7,"timeUnit":"TIME_UNIT_DAY"},"detail":{"limit":100,"used":70}},
        {"window":{"duration":5,"timeUnit":"TIME_UNIT_HOUR"},"detail":{"limit":100,"used":10}}]})");
    const auto session = response.sessionWindow();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->window, (RateWindow{70, std::nullopt, 604800}));
    EXPECT_EQ(session->counts, (KimiUsageDetail{100, 70, std::nullopt, std::nullopt}));
}

// A ratio is multiplied by 100 and capped, so 0.25 gives 25 and 1.7 gives 100. A negative,
// infinite, NaN or missing ratio means no window, whereas a bad reset time only leaves the reset
// empty. An unreadable used_ratio falls through to usedRatio. With both reset spellings present,
// reset_time beats resetTime here.
TEST(KimiUsageResponseTest, RatioPools) {
    struct Case {
        const char* pool;
        std::optional<RateWindow> expected;
    };
    const Case cases[] = {
        {R"({"used_ratio":0.25})", RateWindow{25, std::nullopt, 2592000}},
        {R"({"usedRatio":"0.5","resetTime":"2025-03-01T08:00:00Z"})", RateWindow{50, kReset, 2592000}},
        {R"({"used_ratio":1.7,"reset_time":"2025-03-01T08:00:00Z","resetTime":"2026-01-01T00:00:00Z"})",
         RateWindow{100, kReset, 2592000}},
        {R"({"used_ratio":"lots","usedRatio":0.3})", RateWindow{30, std::nullopt, 2592000}},
        {R"({"used_ratio":0,"reset_time":12})", RateWindow{0, std::nullopt, 2592000}},
        {R"({"used_ratio":-0.1})", std::nullopt},
        {R"({"used_ratio":"inf"})", std::nullopt},
        {R"({"used_ratio":"nan"})", std::nullopt},
        {R"({"reset_time":"2025-03-01T08:00:00Z"})", std::nullopt},
        {R"(7)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(std::string(R"({"usages":{"limit_month_total":)") + c.pool + "}}").monthlyWindow(), c.expected)
            << c.pool;
    }
}

// The detail replaces the weekly pool if the pool's ratio is 0, both reset times are known and at
// most two seconds apart, and there is no monthly pool. A ratio of 0.001 already counts as use and
// keeps the pool.
TEST(KimiUsageResponseTest, WeeklyPrefersTheDetailOnlyOverAnIdleTwinPool) {
    struct Case {
        const char* name;
        std::string poolRatio;
        std::string detailReset;
        bool monthlyPool;
        bool detailWins;
    };
    const Case cases[] = {
        {"same window, one second apart", "0", resetPlus(1), false, true},
        {"two seconds apart", "0", resetPlus(2), false, true},
        {"three seconds apart", "0", resetPlus(3), false, false},
        {"a monthly pool present", "0", resetPlus(1), true, false},
        {"the pool reports use", "0.001", resetPlus(1), false, false},
    };
    for (const auto& c : cases) {
        // The detail says 12 percent and the pool 0 or 0.1, so the result shows which source was
        // chosen. The monthly pool is an empty object: its presence is enough to keep the weekly
        // pool, even with no ratio in it.
        const std::string body = std::string(R"({"usage":{"limit":100,"used":12,"resetTime":")") + c.detailReset +
                                 R"("},"usages":{"limit_7d":{"used_ratio":)" + c.poolRatio + R"(,"reset_time":")" +
                                 kResetText + R"("})" + (c.monthlyPool ? R"(,"limit_month_total":{})" : "") + "}}";
        const auto weekly = decode(body).weeklyWindow();
        ASSERT_TRUE(weekly) << c.name;
        if (c.detailWins) {
            EXPECT_EQ(weekly->window.usedPercent, 12) << c.name;
            // The counts come from a detail. A pool carries just a ratio, so a window taken from
            // it has none.
            EXPECT_TRUE(weekly->counts) << c.name;
        } else {
            // The expected value is computed from the text that went into the body: 0.001 * 100
            // gives 0.1 percent.
            EXPECT_EQ(weekly->window, (RateWindow{std::stod(c.poolRatio) * 100, kReset, 604800})) << c.name;
            EXPECT_FALSE(weekly->counts) << c.name;
        }
    }
    // Without both reset times the pool stays.
    const auto noDetailReset = decode(
        R"({"usage":{"limit":100,"used":12},"usages":{"limit_7d":{"used_ratio":0,"reset_time":"2025-03-01T08:00:00Z"}}})");
    EXPECT_FALSE(noDetailReset.weeklyWindow()->counts);
    // A pool without a usable ratio does not count: the detail is the window.
    const auto badPool = decode(R"({"usage":{"limit":100,"used":12},"usages":{"limit_7d":{"used_ratio":-1}}})");
    EXPECT_EQ(badPool.weeklyWindow()->window, (RateWindow{12, std::nullopt, 604800}));
}

// The session follows the same idea as the weekly window: an idle pool gives way to the first
// limit when their resets nearly coincide, here one second apart. The limit must also last five
// hours or have no stated length.
TEST(KimiUsageResponseTest, SessionPrefersTheLimitOnlyForAFiveHourTwin) {
    // The window is pasted in as raw JSON, which lets one case pass null instead of an object.
    const auto body = [](const std::string& window) {
        return std::string(R"({"limits":[{"window":)") + window +
               R"(,"detail":{"limit":50,"used":10,"reset_at":"2025-03-01T08:00:01Z"}}],
                 "usages":{"limit_5h":{"used_ratio":0,"reset_time":"2025-03-01T08:00:00Z"}}})";
    };
    const auto fiveHours = decode(body(R"({"duration":300,"timeUnit":"MINUTE"})")).sessionWindow();
    // 10 of 50 is 20 percent, and the reset one second later than the pool's proves that the whole
    // window comes from the limit.
    EXPECT_EQ(fiveHours->window, (RateWindow{20, kReset + 1, 18000}));
    EXPECT_TRUE(fiveHours->counts);

    const auto noWindow = decode(body("null")).sessionWindow();
    EXPECT_TRUE(noWindow->counts);

    // The resets are as close as before, but four hours is a different window, so the pool stays
    // with its own reset and length.
    const auto fourHours = decode(body(R"({"duration":4,"timeUnit":"HOUR"})")).sessionWindow();
    EXPECT_EQ(fourHours->window, (RateWindow{0, kReset, 18000}));
    EXPECT_FALSE(fourHours->counts);
}

TEST(KimiUsageResponseTest, EachWindowFallsBackToItsOwnSource) {
    const auto noPools = decode(R"({"usage":{"limit":200,"remaining":150,"resetTime":"2025-03-01T08:00:00Z"},
        "limits":[{"window":{"duration":4,"timeUnit":"HOUR"},"detail":{"limit":10,"used":"2"}}]})");
    // The reply gives no used value, so it is derived: 200 - 150 = 50, which is 25 percent of 200.
    // A detail carries no length of its own, and the weekly one is filled in.
    EXPECT_EQ(noPools.weeklyWindow()->window, (RateWindow{25, kReset, 604800}));
    // The length follows the limit's own window, 4 * 3600 = 14400 seconds, rather than the
    // five-hour default.
    EXPECT_EQ(noPools.sessionWindow()->window, (RateWindow{20, std::nullopt, 14400}));
    // Monthly use has no second source: neither the detail nor the limits stand in for a missing
    // pool.
    EXPECT_FALSE(noPools.monthlyWindow());

    const auto monthlyOnly = decode(R"({"usage":{"limit":100,"used":5},"limits":[{"detail":{"limit":10,"used":1}}],
        "usages":{"limit_month_total":{"used_ratio":0.4,"reset_time":"2025-03-01T08:00:00Z"}}})");
    EXPECT_EQ(monthlyOnly.monthlyWindow(), (RateWindow{40, kReset, 2592000}));
    // A monthly pool matters only when a weekly pool competes with the detail. With no weekly
    // pool, the detail is used as usual.
    EXPECT_EQ(monthlyOnly.weeklyWindow()->window.usedPercent, 5);
    EXPECT_TRUE(monthlyOnly.weeklyWindow()->counts);
    EXPECT_EQ(monthlyOnly.sessionWindow()->window, (RateWindow{10, std::nullopt, 18000}));
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

// The envelope form {"code":N,"data":{"quota":{...}}}: the quota object is the reply, its pools
// named in camel case or snake case, their reset under any of the four spellings.
TEST(KimiUsageResponseTest, TheEnvelopeFormIsReadLikeThePlainOne) {
    // Seven days after kReset. Two distinct moments reveal a mix-up between pools or between reset
    // spellings.
    constexpr double kLater = 1741420800;  // 2025-03-08T08:00:00Z
    // An empty code means that the reply was read as the plain form; an envelope sets one even if
    // the reply gives none.
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::int64_t> code;
        std::optional<RateWindow> session;
        std::optional<RateWindow> weekly;
        std::optional<RateWindow> monthly;
    };
    // The code is inserted as raw JSON, so a text code must bring its own quotes.
    const auto wrap = [](const std::string& usages, const std::string& code = "0") {
        return R"({"code":)" + code + R"(,"data":{"quota":{"usages":)" + usages + "}}}";
    };
    // In an envelope a missing code becomes 0, "7" becomes 7 and an unreadable one becomes -1, so
    // it can't pass for success. A refusal such as 40001 still has its windows decoded, so callers
    // have to look at the code and not just at whether windows exist. For pools, limit_7d is tried
    // before limit7d, and a value that is no object gives way to the other name. Top-level parts
    // such as usages take precedence over data, and the code is then left empty.
    const Case cases[] = {
        {"camel-case pools with resetAt",
         wrap(R"({"limit5h":{"usedRatio":0.25,"resetAt":"2025-03-01T08:00:00Z"},)"
              R"("limit7d":{"usedRatio":0.5,"resetAt":"2025-03-08T08:00:00Z"}})"),
         0, RateWindow{25, kReset, kKimiSessionWindowSeconds}, RateWindow{50, kLater, kKimiWeeklyWindowSeconds},
         std::nullopt},
        {"snake-case pools inside the envelope",
         wrap(R"({"limit_5h":{"used_ratio":"0.1","reset_time":"2025-03-01T08:00:00Z"},)"
              R"("limit_month_total":{"usedRatio":0.4,"reset_at":"2025-03-08T08:00:00Z"}})"),
         0, RateWindow{10, kReset, kKimiSessionWindowSeconds}, std::nullopt,
         RateWindow{40, kLater, kKimiMonthlyWindowSeconds}},
        {"camel-case monthly pool, resetTime",
         wrap(R"({"limitMonthTotal":{"usedRatio":1.5,"resetTime":"2025-03-08T08:00:00Z"}})"), 0, std::nullopt,
         std::nullopt, RateWindow{100, kLater, kKimiMonthlyWindowSeconds}},
        {"a numeric reset is no reset", wrap(R"({"limit7d":{"usedRatio":0.5,"resetAt":1741420800}})"), 0, std::nullopt,
         RateWindow{50, std::nullopt, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"the first reset spelling holding text wins",
         wrap(R"({"limit7d":{"usedRatio":0,"resetAt":"2025-03-01T08:00:00Z","reset_at":"2025-03-08T08:00:00Z"}})"), 0,
         std::nullopt, RateWindow{0, kReset, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"snake case wins over camel case", wrap(R"({"limit_7d":{"usedRatio":0.2},"limit7d":{"usedRatio":0.9}})"), 0,
         std::nullopt, RateWindow{20, std::nullopt, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"a camel-case pool that is no object is skipped", wrap(R"({"limit_7d":"x","limit7d":{"usedRatio":0.9}})"), 0,
         std::nullopt, RateWindow{90, std::nullopt, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"a refusal keeps its code", wrap(R"({"limit7d":{"usedRatio":0.5}})", "40001"), 40001, std::nullopt,
         RateWindow{50, std::nullopt, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"a code given as text", wrap("{}", R"("7")"), 7, std::nullopt, std::nullopt, std::nullopt},
        {"a code that is no number is no success", wrap("{}", R"("bad")"), -1, std::nullopt, std::nullopt,
         std::nullopt},
        {"no code counts as success", R"({"data":{"quota":{"usages":{"limit5h":{"usedRatio":0.5}}}}})", 0,
         RateWindow{50, std::nullopt, kKimiSessionWindowSeconds}, std::nullopt, std::nullopt},
        {"an envelope without quota has no windows", R"({"code":0,"data":{}})", 0, std::nullopt, std::nullopt,
         std::nullopt},
        {"a quota that is no object has no windows", R"({"code":0,"data":{"quota":[]}})", 0, std::nullopt, std::nullopt,
         std::nullopt},
        {"the quota may carry a detail too",
         R"({"code":0,"data":{"quota":{"usage":{"limit":100,"used":30,"resetAt":"2025-03-01T08:00:00Z"}}}})", 0,
         std::nullopt, RateWindow{30, kReset, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"a reply with parts of its own is the plain form",
         R"({"code":3,"data":{},"usages":{"limit7d":{"usedRatio":0.5}}})", std::nullopt, std::nullopt,
         RateWindow{50, std::nullopt, kKimiWeeklyWindowSeconds}, std::nullopt},
        {"data that is no object is the plain form", R"({"code":3,"data":"x"})", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = decode(c.body);
        EXPECT_EQ(reply.envelopeCode, c.code);
        const auto session = reply.sessionWindow();
        const auto weekly = reply.weeklyWindow();
        // Session and weekly results pair the window with optional counts, so the window is taken
        // out before comparing. The monthly result is already a plain window.
        EXPECT_EQ(session ? std::optional(session->window) : std::nullopt, c.session);
        EXPECT_EQ(weekly ? std::optional(weekly->window) : std::nullopt, c.weekly);
        EXPECT_EQ(reply.monthlyWindow(), c.monthly);
    }
}

}  // namespace
}  // namespace tallimo
