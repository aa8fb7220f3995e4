/*
 * Checks the decoding of the usage answer and the small amount of logic that sits on its parts.
 * The first tests cover the mapping from JSON to the nested structures and the error kind and path
 * for each malformed piece. The later ones build the structures directly and look at what is
 * derived from them: the balance text, the split into session and weekly windows, and the window
 * label. Absent parts are tolerated while malformed ones fail the whole answer; the credit balance
 * is the exception, since an unreadable one just becomes empty.
 */
#include "core/services/providers/codex/UsageResponse.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::TestEnvironment;

// Optional parts that are missing come out as nullopt, as reset_at does in the secondary window.
// Lengths are whole seconds, but 604800.0 is accepted because it has no fractional part, and
// unknown keys are skipped.
TEST(CodexUsageResponseTest, ReadsWindowsLimitsCreditsAndPlan) {
    const auto usage = UsageResponse::decode(R"({
        "plan_type": "plus",
        "rate_limit": {
            "primary_window": {"used_percent": 12.5, "reset_at": 1740816000, "limit_window_seconds": 18000},
            "secondary_window": {"used_percent": 40, "limit_window_seconds": 604800.0, "extra": null}
        },
        "additional_rate_limits": [
            {"limit_name": "review", "metered_feature": "code_review", "rate_limit": {"primary_window": {"used_percent": 1}}},
            {"limit_name": "bare", "rate_limit": {}}
        ],
        "credits": {"balance": "12.5", "unlimited": false},
        "unknown": [1, 2, 3]
    })");
    EXPECT_EQ(usage.planType, "plus");
    ASSERT_TRUE(usage.rateLimit);
    EXPECT_EQ(usage.rateLimit->primaryWindow, (RateWindow{12.5, 1740816000.0, 18000}));
    EXPECT_EQ(usage.rateLimit->secondaryWindow, (RateWindow{40, std::nullopt, 604800}));
    ASSERT_TRUE(usage.additionalRateLimits);
    ASSERT_EQ(usage.additionalRateLimits->size(), 2u);
    EXPECT_EQ(
        (*usage.additionalRateLimits)[0],
        (AdditionalRateLimit{"review", "code_review", RateLimitInfo{RateWindow{1, std::nullopt, std::nullopt}, {}}}));
    // An empty rate_limit object is enough for an additional limit; only its name and the object
    // itself are required.
    EXPECT_EQ((*usage.additionalRateLimits)[1], (AdditionalRateLimit{"bare", std::nullopt, RateLimitInfo{}}));
    EXPECT_EQ(usage.credits, (CreditInfo{12.5, false}));

    // Every top-level part is optional, so an empty object decodes to the default value, and
    // explicit nulls give the same result.
    EXPECT_EQ(UsageResponse::decode("{}"), UsageResponse{});
    EXPECT_EQ(UsageResponse::decode(R"({"rate_limit": null, "credits": null, "plan_type": null})"), UsageResponse{});
}

// A required key that is missing gives keyNotFound, the same key with null gives valueNotFound,
// and the path includes the key in both cases. When the root itself is wrong there is nothing to
// name, so the path is empty.
TEST(CodexUsageResponseTest, MalformedPartsFailTheWholeAnswerWithTheirPath) {
    struct Case {
        const char* body;
        JsonDecodeError::Case kind;
        const char* path;
    };
    const Case cases[] = {
        {R"({"rate_limit": {"primary_window": {"reset_at": 1}}})", JsonDecodeError::Case::keyNotFound,
         "rate_limit.primary_window.used_percent"},
        {R"({"rate_limit": {"secondary_window": {"used_percent": null}}})", JsonDecodeError::Case::valueNotFound,
         "rate_limit.secondary_window.used_percent"},
        {R"({"rate_limit": {"primary_window": {"used_percent": 1, "limit_window_seconds": "5h"}}})",
         JsonDecodeError::Case::typeMismatch, "rate_limit.primary_window.limit_window_seconds"},
        {R"({"additional_rate_limits": [{"rate_limit": {}}]})", JsonDecodeError::Case::keyNotFound,
         "additional_rate_limits[0].limit_name"},
        {R"({"additional_rate_limits": [{"limit_name": "x"}]})", JsonDecodeError::Case::keyNotFound,
         "additional_rate_limits[0].rate_limit"},
        {R"({"additional_rate_limits": [{"limit_name": "x", "rate_limit": {"primary_window": {}}}]})",
         JsonDecodeError::Case::keyNotFound, "additional_rate_limits[0].rate_limit.primary_window.used_percent"},
        {R"({"plan_type": 3})", JsonDecodeError::Case::typeMismatch, "plan_type"},
        {R"({"credits": {"unlimited": "yes"}})", JsonDecodeError::Case::typeMismatch, "credits.unlimited"},
        {R"({"rate_limit": []})", JsonDecodeError::Case::typeMismatch, "rate_limit"},
        {R"([])", JsonDecodeError::Case::typeMismatch, ""},
        {"ok", JsonDecodeError::Case::dataCorrupted, ""},
    };
    for (const Case& c : cases) {
        try {
            UsageResponse::decode(c.body);
            ADD_FAILURE() << c.body << " decoded";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.body;
            EXPECT_EQ(error.path(), c.path) << c.body;
        }
    }
}

TEST(CodexUsageResponseTest, BalanceIsANumberOrANumericTextAndNeverFails) {
    TestEnvironment env;
    struct Case {
        const char* balance;  // JSON value
        std::optional<double> expected;
        const char* text;
    };
    // The stored balance keeps its full value while the text is rounded to two decimals: 1.256
    // stays 1.256 and shows as 1.26. Text must be a number from its first to its last character,
    // so a blank on either side or a decimal comma leaves no balance. "inf" does parse, but an
    // infinite balance is still shown as Unknown.
    const Case cases[] = {
        {"3", 3, "3"},
        {"1.5", 1.5, "1.5"},
        {"1.256", 1.256, "1.26"},
        {R"("12.5")", 12.5, "12.5"},
        {R"("1e3")", 1000, "1,000"},
        {R"("-2")", -2, "-2"},
        {R"("12,5")", std::nullopt, "Unknown"},
        {R"(" 12.5")", std::nullopt, "Unknown"},
        {R"("12.5 ")", std::nullopt, "Unknown"},
        {R"("")", std::nullopt, "Unknown"},
        {R"("abc")", std::nullopt, "Unknown"},
        {"true", std::nullopt, "Unknown"},
        {"null", std::nullopt, "Unknown"},
        {"{}", std::nullopt, "Unknown"},
        {R"("inf")", std::numeric_limits<double>::infinity(), "Unknown"},
        {"1000000", 1000000, "1,000,000"},
    };
    // Grouping and decimal signs follow the locale, so it is fixed before texts such as "1,000"
    // are compared.
    setCurrentLocaleForTesting("en_US");
    for (const Case& c : cases) {
        const auto usage = UsageResponse::decode(std::string(R"({"credits": {"balance": )") + c.balance + "}}");
        // An unreadable balance must not remove the surrounding credits object, which the next two
        // lines dereference.
        ASSERT_TRUE(usage.credits) << c.balance;
        EXPECT_EQ(usage.credits->balance, c.expected) << c.balance;
        EXPECT_EQ(usage.credits->balanceText(), c.text) << c.balance;
    }
    // The same formatting under German rules: 1234.5 gets a point for the thousands and a comma
    // for the decimals.
    setCurrentLocaleForTesting("de_DE");
    EXPECT_EQ((CreditInfo{1234.5, std::nullopt}).balanceText(), "1.234,5");
}

TEST(CodexUsageResponseTest, SortsTheMainWindowsIntoSessionAndWeekly) {
    // The four windows have different percentages, so a comparison tells which window landed in
    // which slot even when two have the same length.
    const RateWindow weekly{10, std::nullopt, kWeeklyWindowSeconds};
    const RateWindow weekly2{20, std::nullopt, kWeeklyWindowSeconds};
    const RateWindow fiveHours{30, std::nullopt, 18000};
    const RateWindow unknownLength{40, std::nullopt, std::nullopt};
    struct Case {
        std::optional<RateWindow> primary, secondary, session, weekly;
    };
    // Length outranks position where it can decide: a weekly window given first moves to the
    // weekly slot, and a lone five-hour window given second moves to the session slot. Where
    // length does not settle it, as with two weekly windows or an unknown length, the primary
    // stays session and the secondary stays weekly.
    const Case cases[] = {
        {weekly, fiveHours, fiveHours, weekly},
        {fiveHours, weekly, fiveHours, weekly},
        {weekly, weekly2, weekly, weekly2},
        {fiveHours, unknownLength, fiveHours, unknownLength},
        {weekly, std::nullopt, std::nullopt, weekly},
        {unknownLength, std::nullopt, unknownLength, std::nullopt},
        {std::nullopt, weekly, std::nullopt, weekly},
        {std::nullopt, fiveHours, fiveHours, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto [session, week] = RateLimitInfo{c.primary, c.secondary}.sessionAndWeeklyWindows();
        EXPECT_EQ(session, c.session) << "case " << i;
        EXPECT_EQ(week, c.weekly) << "case " << i;
    }
}

// Lengths are rounded down to whole days, or to whole hours below one day: 604799 seconds is one
// short of a week and gives 6 days, 129600 is a day and a half and gives 1, 86399 gives 23 hours.
// Anything under an hour, even zero or a negative length, is raised to 1 hour. Without a length
// the caller's fallback text is used.
TEST(CodexUsageResponseTest, LabelsWindowsByTheirLength) {
    TestEnvironment env;
    struct Case {
        std::optional<std::int64_t> seconds;
        const char* label;
    };
    const Case cases[] = {
        {std::nullopt, "Session"}, {604800, "Weekly"},     {2 * 604800, "Weekly"},   {604799, "6-day limit"},
        {129600, "1-day limit"},   {86400, "1-day limit"}, {86399, "23-hour limit"}, {18000, "5-hour limit"},
        {7199, "1-hour limit"},    {3600, "1-hour limit"}, {600, "1-hour limit"},    {0, "1-hour limit"},
        {-5, "1-hour limit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((RateWindow{0, std::nullopt, c.seconds}).label("Session"), c.label) << c.seconds.value_or(-1);
    }
}

}  // namespace
}  // namespace tallimo
