/*
 * Checks the functions that turn parsed Cursor replies into a CursorUsageResponse, without a
 * loader or a clock. shouldUseUsageSummary chooses between the plan usage and the summary pages;
 * planUsageResponse, summaryResponse and requestUsageResponse then build the result or throw a
 * CursorUsageError. The smaller readers for spending, buckets, reset dates, plan names and credits
 * are tested on their own as well. Amounts arrive in cents and leave as dollars, except the credit
 * readers, which stay in cents.
 */
#include <gtest/gtest.h>

#include <variant>

#include "core/services/providers/cursor/CursorUsageClient.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

// Has to be in the namespace of CursorUsageResponse for googletest to find it. Empty fields are
// left out, so a failure shows only what was set.
[[maybe_unused]] static void PrintTo(const CursorUsageResponse& r, std::ostream* os) {
    auto field = [os](const char* name, const auto& value) {
        if (value) *os << name << "=" << *value << " ";
    };
    *os << "{";
    field("plan", r.planName);
    field("used%", r.usedPercent);
    field("auto%", r.autoPercent);
    field("api%", r.apiPercent);
    field("requestsUsed", r.requestsUsed);
    field("requestsLimit", r.requestsLimit);
    field("onDemandUsed$", r.onDemandUsedDollars);
    field("onDemandLimit$", r.onDemandLimitDollars);
    field("credits$", r.creditsRemainingDollars);
    field("totalUsed$", r.totalUsedDollars);
    field("totalLimit$", r.totalLimitDollars);
    if (r.resetsAt) *os << "resetsAt=" << r.resetsAt->secondsSinceReferenceDate << " ";
    *os << "dollarTotal=" << r.usesDollarTotal << "}";
}

namespace {

using Client = CursorUsageClient;
using Result = std::variant<CursorUsageResponse, CursorUsageError>;
const std::optional<std::string> kNoPlan;

// Expected from the plan route when there is neither a limit nor a total percent to count with.
const CursorUsageError kIncludedMissing = CursorUsageError::usageUnavailable(kCursorIncludedLimitMissingText);
// Shared by the summary and request routes, for pages that hold no usable number.
const CursorUsageError kRequestsUnavailable = CursorUsageError::usageUnavailable(kCursorRequestUsageUnavailableText);

// Turns a thrown usage error into a value, so one table can hold responses and errors side by
// side. The call must be passed as a lambda; evaluated earlier, it would throw before the try
// block is entered.
template <class F>
Result attempt(F&& build) {
    try {
        return build();
    } catch (const CursorUsageError& error) {
        return error;
    }
}

// A response with only the given fields set.
CursorUsageResponse response(
    std::initializer_list<std::pair<std::optional<double> CursorUsageResponse::*, double>> numbers,
    bool dollarTotal = false) {
    // Fields that are not listed stay empty, so comparing with this response also proves that the
    // builder filled in nothing else.
    CursorUsageResponse r;
    // Each entry pairs a pointer to a member with its value, which lets a case name the fields it
    // expects.
    for (const auto& [field, value] : numbers) r.*field = value;
    r.usesDollarTotal = dollarTotal;
    return r;
}

using R = CursorUsageResponse;

TEST(CursorRouteTest, ShouldUseUsageSummary) {
    struct Case {
        const char* name;
        const char* usage;
        std::optional<std::string> plan;
        bool summary;
    };
    // A disabled plan never goes to the summary here, not even for enterprise. A usable limit
    // keeps team and pro on the plan usage. Without a limit, team plans and accounts with a team
    // limit type or a pooled limit go to the summary, while a plain pro plan does not. An unknown
    // or blank plan goes there only when the total percent is missing too. Plan names match
    // regardless of case and outer spaces.
    const Case cases[] = {
        {"disabled enterprise", R"({"enabled":false})", "enterprise", false},
        {"enterprise without plan usage", R"({})", "Enterprise", true},
        {"team with plan usage but no limit", R"({"planUsage":{}})", " team ", true},
        {"team with a limit", R"({"planUsage":{"limit":100}})", "team", false},
        {"pro with a limit", R"({"planUsage":{"limit":100}})", "pro", false},
        {"pro, team pool, no limit", R"({"planUsage":{},"spendLimitUsage":{"limitType":"Team"}})", "pro", true},
        {"pro, pooled limit, no limit", R"({"planUsage":{},"spendLimitUsage":{"pooledLimit":1}})", "pro", true},
        {"pro, no limit, no pool", R"({"planUsage":{}})", "pro", false},
        {"no plan, no numbers", R"({"planUsage":{}})", std::nullopt, true},
        {"blank plan, no numbers", R"({})", "  ", true},
        {"no plan, total percent", R"({"planUsage":{"totalPercentUsed":5}})", std::nullopt, false},
        {"pro without plan usage", R"({})", "pro", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Client::shouldUseUsageSummary(CursorPlanUsageFacts(parseJson(c.usage)), c.plan), c.summary) << c.name;
    }
}

TEST(CursorPlanRouteTest, BuildsFromThePlanUsage) {
    struct Case {
        const char* name;
        const char* usage;
        std::optional<std::string> plan;
        Result result;
    };
    // With a limit of 0 the reply's own total percent, 40, is used as it stands.
    R individual = response({{&R::usedPercent, 40}});
    individual.planName = "Pro";
    // A limit of 200 cents with 50 spent gives 25 percent, $0.50 of $2. The reply's
    // totalPercentUsed of 99 is passed over, because a team is measured by its dollars. With only
    // "remaining":150 the spending is 200 - 150 = 50, which gives the same result.
    R team = response({{&R::usedPercent, 25}, {&R::totalUsedDollars, 0.5}, {&R::totalLimitDollars, 2}}, true);
    team.planName = "Team";
    R reset = response({{&R::usedPercent, 10}, {&R::autoPercent, 3}, {&R::apiPercent, 4}});
    // The plan route reads billingCycleEnd as milliseconds, so "1750000000000" becomes 1750000000
    // seconds.
    reset.resetsAt = Date::fromUnix(1750000000);
    // An individual plan prefers totalPercentUsed, then works from the limit: 100 of 400 spent, or
    // 300 of 400 remaining, both give 25. A limit of 0 without a percent counts as 0 used and is
    // not an error. Without a plan name the response's planName stays empty.
    const Case cases[] = {
        {"disabled", R"({"enabled":false,"planUsage":{"limit":1}})", "pro", CursorUsageError::noActiveSubscription()},
        {"enabled as text counts as enabled", R"({"enabled":"false","planUsage":{"limit":0,"totalPercentUsed":40}})",
         "pro", individual},
        {"no plan usage", R"({"planUsage":5})", "pro", CursorUsageError::noActiveSubscription()},
        {"neither limit nor percent", R"({"planUsage":{"totalSpend":5}})", "pro", kIncludedMissing},
        {"team by plan name", R"({"planUsage":{"limit":200,"totalSpend":50,"totalPercentUsed":99}})", "Team", team},
        {"team by spend type", R"({"planUsage":{"limit":200,"remaining":150},"spendLimitUsage":{"limitType":"team"}})",
         std::nullopt,
         response({{&R::usedPercent, 25}, {&R::totalUsedDollars, 0.5}, {&R::totalLimitDollars, 2}}, true)},
        {"team with zero limit", R"({"planUsage":{"limit":0,"totalSpend":50}})", "team",
         [] {
             // A zero limit cannot be divided by, so usedPercent stays empty while the spent and
             // limit dollars are still reported.
             R r = response({{&R::totalUsedDollars, 0.5}, {&R::totalLimitDollars, 0}}, true);
             r.planName = "Team";
             return r;
         }()},
        {"team with only a percent", R"({"planUsage":{"totalPercentUsed":30}})", "team",
         [] {
             R r = response({}, true);  // a team plan counts dollars, and there is no limit to count against
             r.planName = "Team";
             return r;
         }()},
        {"individual, limit 0, percent", R"({"planUsage":{"limit":0,"totalPercentUsed":40}})", "pro", individual},
        {"individual, limit 0, no percent", R"({"planUsage":{"limit":0}})", std::nullopt,
         response({{&R::usedPercent, 0}})},
        {"individual, from spend", R"({"planUsage":{"limit":400,"totalSpend":100}})", std::nullopt,
         response({{&R::usedPercent, 25}})},
        {"individual, from remaining", R"({"planUsage":{"limit":"400","remaining":"300"}})", std::nullopt,
         response({{&R::usedPercent, 25}})},
        {"percents and reset", R"({"billingCycleEnd":"1750000000000","planUsage":{"totalPercentUsed":10,
            "autoPercentUsed":3,"apiPercentUsed":"4"}})",
         std::nullopt, reset},
        {"ISO reset is ignored", R"({"billingCycleEnd":"2025-06-01T00:00:00Z","planUsage":{"totalPercentUsed":10}})",
         std::nullopt, response({{&R::usedPercent, 10}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attempt([&] { return Client::planUsageResponse(parseJson(c.usage), c.plan); }), c.result) << c.name;
    }
}

TEST(CursorPlanRouteTest, SpendLimitUsageGivesOnDemandSpending) {
    using D = std::optional<double>;
    struct Case {
        const char* spend;
        D used;
        D limit;
    };
    // A used amount of 0 gives way to better evidence: with 300 of 500 remaining, the spending is
    // 200 cents, or $2, and a pooled 0 gives way to totalSpend. More remaining than the limit
    // counts as 0 spent, not as a negative amount. A negative used amount alone gives nothing, and
    // a limit that is not a number is dropped without losing the spending beside it.
    const Case cases[] = {
        {R"({"individualLimit":500,"individualUsed":0,"individualRemaining":300})", 2, 5},
        {R"({"individualLimit":500,"individualUsed":120})", 1.2, 5},
        {R"({"pooledLimit":1000,"pooledUsed":0,"totalSpend":250})", 2.5, 10},
        {R"({"pooledLimit":1000,"pooledRemaining":1000,"individualUsed":0})", 0, 10},
        {R"({"individualLimit":500,"individualRemaining":900})", 0, 5},
        {R"({"totalSpend":75})", 0.75, std::nullopt},
        {R"({"individualUsed":-5})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"({"individualLimit":"abc","individualUsed":"40"})", 0.4, std::nullopt},
    };
    for (const Case& c : cases) {
        CursorUsageResponse r;
        Client::applySpendLimitUsage(parseJson(c.spend), r);
        EXPECT_EQ(r.onDemandUsedDollars, c.used) << c.spend;
        EXPECT_EQ(r.onDemandLimitDollars, c.limit) << c.spend;
    }

    // The plan builder applies it.
    const auto built = Client::planUsageResponse(
        parseJson(
            R"({"planUsage":{"totalPercentUsed":5},"spendLimitUsage":{"individualLimit":500,"individualUsed":100}})"),
        kNoPlan);
    // 100 cents used of 500, which shows that the plan builder reads the nested spendLimitUsage
    // object and converts it once.
    EXPECT_EQ(built.onDemandUsedDollars, 1);
    EXPECT_EQ(built.onDemandLimitDollars, 5);
}

TEST(CursorSummaryRouteTest, BucketsAndOnDemand) {
    struct Case {
        const char* bucket;
        std::optional<CursorUsageBucket> expected;
    };
    // A bucket needs a positive limit. The used amount comes first, so 30 wins over a remaining of
    // 90; without it, remaining 25 of 100 gives 75 used. Remaining 150 of 100 would give -50 and
    // is raised to 0. Only a JSON false disables a bucket, not the text "false".
    const Case cases[] = {
        {R"({"limit":100,"remaining":25})", CursorUsageBucket{75, 100}},
        {R"({"limit":100,"used":0})", CursorUsageBucket{0, 100}},
        {R"({"limit":100,"used":30,"remaining":90})", CursorUsageBucket{30, 100}},
        {R"({"limit":100,"remaining":150})", CursorUsageBucket{0, 100}},
        {R"({"limit":"100","enabled":true,"used":"10"})", CursorUsageBucket{10, 100}},
        {R"({"limit":0})", std::nullopt},
        {R"({"limit":-1,"used":5})", std::nullopt},
        {R"({"used":5})", std::nullopt},
        {R"({"limit":100,"enabled":false})", std::nullopt},
        {R"({"limit":100,"enabled":"false"})", CursorUsageBucket{0, 100}},
        {R"([1])", std::nullopt},
    };
    for (const Case& c : cases) {
        // Kept in a named variable because usageBucket takes a pointer to the value.
        const Json value = parseJson(c.bucket);
        EXPECT_EQ(Client::usageBucket(&value), c.expected) << c.bucket;
    }
    // A null pointer stands for a member that is not there and gives no bucket.
    EXPECT_EQ(Client::usageBucket(nullptr), std::nullopt);

    using D = std::optional<double>;
    // Unlike a bucket, on-demand spending needs no limit: 250 cents alone gives $2.50. A used
    // amount of 0 without a limit says nothing and leaves both fields empty.
    const std::tuple<const char*, D, D> onDemand[] = {
        {R"({"limit":1000,"used":250})", 2.5, 10},
        {R"({"used":250})", 2.5, std::nullopt},
        {R"({"used":0})", std::nullopt, std::nullopt},
        {R"({"enabled":false,"limit":1000,"used":250})", std::nullopt, std::nullopt},
        {R"("250")", std::nullopt, std::nullopt},
    };
    for (const auto& [text, used, limit] : onDemand) {
        const Json value = parseJson(text);
        CursorUsageResponse r;
        Client::applyOnDemand(&value, r);
        EXPECT_EQ(r.onDemandUsedDollars, used) << text;
        EXPECT_EQ(r.onDemandLimitDollars, limit) << text;
    }
}

TEST(CursorSummaryRouteTest, BuildsFromTheSummaryAndRequestPages) {
    struct Case {
        const char* name;
        const char* summary;  // nullptr: no page
        const char* usage;    // nullptr: no page
        std::optional<std::string> plan;
        Result result;
    };
    // 120 of 500 requests is 24 percent. These counts win over the summary's 90 percent, while the
    // plan name still comes from the summary's membershipType.
    R requests = response({{&R::usedPercent, 24}, {&R::requestsUsed, 120}, {&R::requestsLimit, 500}});
    requests.planName = "Ultra Max";
    // The request page gives only the start of the month, so the reset is set 30 days (2592000
    // seconds) later.
    requests.resetsAt = Date::fromUnix(1748736000 + 2592000);
    // The limit type "TEAM" puts the pool ahead of the individual 90 percent: 1000 of 2000 cents
    // is 50 percent, $10 of $20.
    R teamPool = response({{&R::usedPercent, 50}, {&R::totalUsedDollars, 10}, {&R::totalLimitDollars, 20}}, true);
    teamPool.planName = "Enterprise";
    teamPool.resetsAt = Date::fromUnix(1751328000);
    // Without request counts or a team limit type, the order is individual percent, overall
    // bucket, pooled bucket. An overall bucket with 100 of 400 remaining therefore gives 75
    // percent, $3 of $4, and the pool is not looked at. On-demand spending falls back to the
    // team's when the individual one is disabled, but the two are not mixed: an individual 300
    // without a limit gives $3 and does not borrow the team's limit.
    const Case cases[] = {
        {"request counts win", R"({"membershipType":"ultra max","individualUsage":{"plan":{"totalPercentUsed":90}}})",
         R"({"gpt-4":{"maxRequestUsage":500,"numRequestsTotal":120},"startOfMonth":"2025-06-01T00:00:00.000Z"})",
         std::nullopt, requests},
        {"team pool", R"({"membershipType":"enterprise","limitType":"TEAM","billingCycleEnd":"2025-07-01T00:00:00Z",
            "individualUsage":{"plan":{"totalPercentUsed":90}},"teamUsage":{"pooled":{"limit":2000,"used":1000}}})",
         nullptr, std::nullopt, teamPool},
        {"individual percent before buckets", R"({"individualUsage":{"plan":{"totalPercentUsed":"35"},
            "overall":{"limit":100,"used":90}}})",
         nullptr, "pro",
         [] {
             // The percent 35, given as text, wins over the overall bucket, which would have given
             // 90.
             R r = response({{&R::usedPercent, 35}});
             r.planName = "Pro";
             return r;
         }()},
        {"overall bucket", R"({"individualUsage":{"overall":{"limit":400,"remaining":100}},
            "teamUsage":{"pooled":{"limit":2000,"used":1000}}})",
         nullptr, std::nullopt,
         response({{&R::usedPercent, 75}, {&R::totalUsedDollars, 3}, {&R::totalLimitDollars, 4}}, true)},
        {"pooled bucket without team limit type", R"({"teamUsage":{"pooled":{"limit":2000,"used":500}}})", nullptr,
         std::nullopt, response({{&R::usedPercent, 25}, {&R::totalUsedDollars, 5}, {&R::totalLimitDollars, 20}}, true)},
        {"only percents and on-demand", R"({"individualUsage":{"plan":{"autoPercentUsed":7,"apiPercentUsed":8},
            "onDemand":{"enabled":false,"limit":100,"used":50}},"teamUsage":{"onDemand":{"limit":1000,"used":250}}})",
         nullptr, std::nullopt,
         response({{&R::autoPercent, 7},
                   {&R::apiPercent, 8},
                   {&R::onDemandUsedDollars, 2.5},
                   {&R::onDemandLimitDollars, 10}})},
        {"individual on-demand wins", R"({"individualUsage":{"onDemand":{"used":300}},
            "teamUsage":{"onDemand":{"limit":1000,"used":250}}})",
         nullptr, std::nullopt, response({{&R::onDemandUsedDollars, 3}})},
        {"nothing usable", R"({"individualUsage":{"onDemand":{"limit":100}}})", R"({"gpt-4":{"maxRequestUsage":0}})",
         std::nullopt,
         [] {
             // The bucket {"limit":100} alone gives on-demand 0 dollars, which is a number.
             return Result(response({{&R::onDemandUsedDollars, 0}, {&R::onDemandLimitDollars, 1}}));
         }()},
        {"no pages at all", nullptr, nullptr, "pro", kRequestsUnavailable},
        {"empty pages", "{}", "{}", std::nullopt, kRequestsUnavailable},
    };
    for (const Case& c : cases) {
        // The optionals own the parsed pages for as long as the call uses the pointers to them. A
        // missing page is passed as a null pointer, which differs from the empty object "{}",
        // though both end in the same error.
        const std::optional<Json> summary = c.summary ? std::optional(parseJson(c.summary)) : std::nullopt;
        const std::optional<Json> usage = c.usage ? std::optional(parseJson(c.usage)) : std::nullopt;
        EXPECT_EQ(attempt([&] {
                      return Client::summaryResponse(summary ? &*summary : nullptr, usage ? &*usage : nullptr, c.plan);
                  }),
                  c.result)
            << c.name;
    }
}

TEST(CursorRequestRouteTest, BuildsFromTheRequestCounts) {
    struct Case {
        const char* usage;
        Result result;
    };
    R counted = response({{&R::usedPercent, 24}, {&R::requestsUsed, 120}, {&R::requestsLimit, 500}});
    counted.planName = "Pro";
    // The count of -3 is raised to 0, so the percent is 0 as well.
    R clamped = response({{&R::usedPercent, 0}, {&R::requestsUsed, 0}, {&R::requestsLimit, 50}});
    clamped.planName = "Pro";
    // The half second of the start time is kept when the 30 days are added.
    clamped.resetsAt = Date::fromUnix(1748736000.5 + 2592000);
    // numRequests wins over numRequestsTotal when both are there, so 120 is used and not 999. A
    // maximum that is missing or 0 leaves nothing to measure against and makes the route fail, as
    // does a "gpt-4" member that is not an object.
    const Case cases[] = {
        {R"({"gpt-4":{"maxRequestUsage":500,"numRequestsTotal":120}})", counted},
        {R"({"gpt-4":{"maxRequestUsage":"500","numRequests":120,"numRequestsTotal":999}})", counted},
        {R"({"gpt-4":{"maxRequestUsage":50,"numRequests":-3},"startOfMonth":"2025-06-01T00:00:00.5Z"})", clamped},
        {R"({"gpt-4":{"maxRequestUsage":0,"numRequests":3}})", kRequestsUnavailable},
        {R"({"gpt-4":{"numRequests":3}})", kRequestsUnavailable},
        {R"({"gpt-4":[500]})", kRequestsUnavailable},
        {R"({})", kRequestsUnavailable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attempt([&] { return Client::requestUsageResponse(parseJson(c.usage), "pro"); }), c.result)
            << c.usage;
    }
}

TEST(CursorRecordReadersTest, ResetDates) {
    const Json summary = parseJson(R"({"billingCycleEnd":"2025-07-01T00:00:00+02:00"})");
    const Json usage = parseJson(R"({"startOfMonth":"2025-06-01T00:00:00Z"})");
    const Json badSummary = parseJson(R"({"billingCycleEnd":"July"})");
    // The offset counts: midnight at +02:00 is 22:00 UTC the day before, 7200 seconds earlier than
    // 1751328000. The summary's date also wins over the month start.
    EXPECT_EQ(Client::summaryResetDate(&summary, &usage), Date::fromUnix(1751320800));
    // An unreadable date is treated like a missing one, so the month start plus 30 days takes
    // over.
    EXPECT_EQ(Client::summaryResetDate(&badSummary, &usage), Date::fromUnix(1748736000 + 2592000));
    EXPECT_EQ(Client::summaryResetDate(nullptr, nullptr), std::nullopt);

    // This reader takes milliseconds as a number or as text with spaces around it, and
    // 1750000000500 keeps its half second. ISO dates are left to summaryResetDate.
    const std::pair<const char*, std::optional<Date>> cycleEnds[] = {
        {R"({"billingCycleEnd":1750000000000})", Date::fromUnix(1750000000)},
        {R"({"billingCycleEnd":" 1750000000500 "})", Date::fromUnix(1750000000.5)},
        {R"({"billingCycleEnd":"2025-06-01T00:00:00Z"})", std::nullopt},
        {R"({"billingCycleEnd":true})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [text, expected] : cycleEnds)
        EXPECT_EQ(Client::billingCycleEnd(parseJson(text)), expected) << text;
}

TEST(CursorRecordReadersTest, DisplayPlanName) {
    testing::TestEnvironment environment;
    // Runs of spaces shrink to one and each word gets a capital first letter, also beyond ASCII.
    // Letters that are already capitals stay, and an underscore does not start a new word. A blank
    // name becomes no name.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"  ultra   max ", "Ultra Max"},
        {"pro", "Pro"},
        {"PRO PLUS", "PRO PLUS"},
        {"free_trial", "Free_trial"},
        {"éclair", "Éclair"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Client::displayPlanName(name), expected) << name.value_or("-");
}

TEST(CursorRecordReadersTest, RemainingCredits) {
    // A negative balance is money in the customer's favour, so -125 gives 125 cents of credit. A
    // positive balance gives 0, not a debt.
    EXPECT_EQ(Client::customerCredits(parseJson(R"({"customerBalance":-125})")), 125);
    EXPECT_EQ(Client::customerCredits(parseJson(R"({"customerBalance":"-50"})")), 50);
    EXPECT_EQ(Client::customerCredits(parseJson(R"({"customerBalance":300})")), 0);
    EXPECT_EQ(Client::customerCredits(parseJson(R"({})")), 0);

    struct Case {
        const char* grants;  // nullptr: no reply
        double customer;
        double cents;
    };
    // Grants add what is left of them to the customer's credit: 100 - 40 + 125 = 185. The floor of
    // 0 applies to the sum, so 100 - 400 + 10 gives 0 and not 10. Grants with a total of 0 are
    // ignored along with their used amount, which keeps the 25. The flag must be a JSON true,
    // while the amounts may be text, and a missing usedCents counts as 0.
    const Case cases[] = {
        {R"({"hasCreditGrants":true,"totalCents":100,"usedCents":40})", 125, 185},
        {nullptr, 300, 300},
        {nullptr, 0, 0},
        {R"({"hasCreditGrants":true,"totalCents":100,"usedCents":400})", 10, 0},
        {R"({"hasCreditGrants":true,"totalCents":0,"usedCents":40})", 25, 25},
        {R"({"hasCreditGrants":"true","totalCents":100})", 0, 0},
        {R"({"hasCreditGrants":true,"totalCents":"100"})", 0, 100},
    };
    for (const Case& c : cases) {
        const std::optional<Json> grants = c.grants ? std::optional(parseJson(c.grants)) : std::nullopt;
        EXPECT_EQ(Client::creditsRemainingCents(grants ? &*grants : nullptr, c.customer), c.cents)
            << (c.grants ? c.grants : "none");
    }
}

}  // namespace
}  // namespace tallimo
