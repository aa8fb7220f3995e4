/*
 * Checks how CursorSnapshotBuilder::build turns an already decoded CursorUsageResponse into rows
 * and headline fields. One test fills every kind of row, and tables then cover the forms of the
 * included usage, the limits of counts and money, and the currency format. The fixture's build()
 * fixes the time at kCursorNow, on which the relative reset texts depend. Rows are compared by id
 * and as whole values, so label, used and remaining texts are all pinned.
 */
#include "core/services/snapshots/CursorSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "tests/core/services/snapshots/SnapshotTesting.h"

namespace tallimo {
namespace {

const Date kCursorNow = testing::utc(2026, 3, 10, 6);

class CursorSnapshotBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }

    // Locale and zone have defaults so that a test names them only when they matter. The fixed
    // time fills both time arguments.
    static ConnectionUsageSnapshot build(const CursorUsageResponse& response, const std::string& locale = "en_US",
                                         const std::string& timeZone = "UTC") {
        return CursorSnapshotBuilder::build(response, kCursorNow, locale, timeZone, kCursorNow);
    }
};

TEST_F(CursorSnapshotBuilderTest, EveryRowInOrderWithHeadlineFields) {
    CursorUsageResponse response;
    response.planName = "Pro";
    // Chosen to land on a half: 42.5 shows as "43%" used and the remaining 57.5 as "58%", so the
    // two are rounded independently and add up to 101.
    response.usedPercent = 42.5;
    response.autoPercent = 10;
    response.apiPercent = 105;
    response.botQuota = CursorBotQuota{30, testing::utc(2026, 3, 12, 6)};
    // Fractional requests are rounded only for display: 12.5 of 50 reads "13 / 50", and the 37.5
    // left reads "38 / 50".
    response.requestsUsed = 12.5;
    response.requestsLimit = 50;
    response.onDemandUsedDollars = 3.5;
    response.onDemandLimitDollars = 20;
    response.creditsRemainingDollars = 7.25;
    response.resetsAt = testing::utc(2026, 3, 10, 8);

    const auto snapshot = build(response);

    EXPECT_EQ(testing::rowIds(snapshot),
              (std::vector<std::string>{"plan", "total", "auto", "api", "grok-bot", "grok-bot-reset", "requests",
                                        "ondemand", "credits", "reset", "updated"}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "plan"), (UsageInfoRow{"plan", "Plan", "Pro", std::nullopt, std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "total"),
              (UsageInfoRow{"total", "Included usage", "43%", "58%", std::string("Included remaining")}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "auto"), (UsageInfoRow{"auto", "Auto", "10%", "90%", std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "api"), (UsageInfoRow{"api", "API", "105%", "0%", std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "grok-bot"),
              (UsageInfoRow{"grok-bot", "Grok Bot", "30%", "70%", std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "grok-bot-reset"),
              (UsageInfoRow{"grok-bot-reset", "Grok Bot \u00b7 Weekly reset", "2d 06:00", std::nullopt, std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "requests"),
              (UsageInfoRow{"requests", "Requests", "13 / 50", "38 / 50", std::string("Requests remaining")}));
    // Remaining is worked out in dollars, 20 - 3.50 = 16.50, and shown against the same limit.
    EXPECT_EQ(*testing::rowWithId(snapshot, "ondemand"),
              (UsageInfoRow{"ondemand", "On-demand usage", "$3.50 / $20.00", "$16.50 / $20.00",
                            std::string("On-demand remaining")}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "credits"),
              (UsageInfoRow{"credits", "Credits", "$7.25", std::nullopt, std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "reset"),
              (UsageInfoRow{"reset", "Resets", "Today 08:00", std::nullopt, std::nullopt}));

    EXPECT_EQ(snapshot.segmentLabel, "Included usage");
    EXPECT_EQ(snapshot.usedPercent, 42.5);
    // Cursor has no session window; the "auto" percentage fills this field, while the "api" one
    // has its own and is not capped at 100.
    EXPECT_EQ(snapshot.sessionUsedPercent, 10);
    EXPECT_EQ(snapshot.apiUsedPercent, 105);
    EXPECT_EQ(snapshot.botUsedPercent, 30);
    EXPECT_EQ(snapshot.botResetAt, testing::utc(2026, 3, 12, 6));
    EXPECT_EQ(snapshot.resetAt, testing::utc(2026, 3, 10, 8));
    // Follows the plan's own reset at 08:00. The bot's reset, two days later, is kept apart in
    // botResetAt.
    EXPECT_EQ(snapshot.nearestResetAt, testing::utc(2026, 3, 10, 8));
    EXPECT_FALSE(snapshot.weeklyUsedPercent);
}

// The included usage has a dollar form and a percent form. Dollars are shown only if the flag is
// set and a limit is known; otherwise the percentage is used, and without that the row is missing.
TEST_F(CursorSnapshotBuilderTest, IncludedUsageForms) {
    struct Case {
        const char* name;
        bool usesDollarTotal;
        // The order of these three matters, since the cases below fill them by position.
        std::optional<double> used, limit, percent;
        std::optional<UsageInfoRow> total;
    };
    // The first case spends 30 of 20 dollars, so remaining stops at "$0.00", and its 99 percent
    // must not show up. The last case has the same dollars but the flag off, so only the 50
    // percent counts.
    const std::vector<Case> cases = {
        {"dollar total", true, 30, 20, 99,
         UsageInfoRow{"total", "Included usage", "$30.00 / $20.00", "$0.00 / $20.00", "Included remaining"}},
        {"dollar total without limit falls back to percent", true, 30, std::nullopt, 12,
         UsageInfoRow{"total", "Included usage", "12%", "88%", "Included remaining"}},
        {"dollar total without limit or percent", true, 30, std::nullopt, std::nullopt, std::nullopt},
        {"percent form ignores dollars", false, 30, 20, 50,
         UsageInfoRow{"total", "Included usage", "50%", "50%", "Included remaining"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CursorUsageResponse response;
        response.usesDollarTotal = c.usesDollarTotal;
        response.totalUsedDollars = c.used;
        response.totalLimitDollars = c.limit;
        response.usedPercent = c.percent;
        const auto snapshot = build(response);
        const auto* total = testing::rowWithId(snapshot, "total");
        // Wrapping the pointer in an optional lets a missing row be compared with an expected
        // nullopt, without dereferencing null.
        EXPECT_EQ(total ? std::optional<UsageInfoRow>(*total) : std::nullopt, c.total);
    }
}

// Covers inputs that sit at the edge of having a row. A reset time alone does not count as usage,
// so "unavailable" appears beside it, and the "reset" row is present in each case, known time or
// not.
TEST_F(CursorSnapshotBuilderTest, CountsAndMoneyEdges) {
    struct Case {
        const char* name;
        CursorUsageResponse response;
        std::vector<std::string> rows;
        std::optional<UsageInfoRow> detail;  // the row that tells the case apart, if any
    };
    // Builds a response with only the named fields changed, so each case shows just what sets it
    // apart from an empty one.
    auto with = [](auto change) {
        CursorUsageResponse response;
        change(response);
        return response;
    };
    const std::vector<Case> cases = {
        {"nothing but the reset",
         with([](auto& r) { r.resetsAt = testing::utc(2026, 3, 20, 0); }),
         {"unavailable", "reset", "updated"},
         UsageInfoRow{"unavailable", "Usage", "Unavailable", std::nullopt, std::nullopt}},
        {"request limit of zero",
         with([](auto& r) {
             r.requestsUsed = 3;
             // A limit of zero gives no meaningful "used of limit" text, so the whole requests row
             // is dropped although 3 requests were used.
             r.requestsLimit = 0;
         }),
         {"unavailable", "reset", "updated"},
         std::nullopt},
        {"request count beyond any integer",
         with([](auto& r) {
             // In C++, converting a double to an integer type that cannot hold it is undefined
             // behaviour, so a count like this must be rejected before conversion. The row is left
             // out.
             r.requestsUsed = 1e300;
             r.requestsLimit = 50;
         }),
         {"unavailable", "reset", "updated"},
         std::nullopt},
        {"on-demand without a limit",
         with([](auto& r) {
             r.onDemandUsedDollars = 3.5;
             // Unlike the request limit, a zero dollar limit removes only the limit part: the
             // spending is still shown, as "$3.50" with no remaining text. The next case is the
             // reverse, where missing spending counts as "$0.00" against the limit.
             r.onDemandLimitDollars = 0;
         }),
         {"ondemand", "reset", "updated"},
         UsageInfoRow{"ondemand", "On-demand usage", "$3.50", std::nullopt, std::nullopt}},
        {"on-demand limit without spending",
         with([](auto& r) { r.onDemandLimitDollars = 10; }),
         {"ondemand", "reset", "updated"},
         UsageInfoRow{"ondemand", "On-demand usage", "$0.00 / $10.00", "$10.00 / $10.00", "On-demand remaining"}},
        {"zero credits and empty plan",
         with([](auto& r) {
             // A credit balance of zero counts as nothing to show, so it gives no "credits" row.
             r.creditsRemainingDollars = 0;
             r.planName = "";
         }),
         {"unavailable", "reset", "updated"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = build(c.response);
        EXPECT_EQ(testing::rowIds(snapshot), c.rows);
        if (c.detail) {
            EXPECT_EQ(*testing::rowWithId(snapshot, c.detail->id), *c.detail);
        }
        // Only the first case sets a reset time; the others must show the placeholder text.
        if (!c.response.resetsAt) {
            EXPECT_EQ(testing::rowWithId(snapshot, "reset")->value, "Unknown");
        }
    }
}

TEST_F(CursorSnapshotBuilderTest, MoneyStaysInDollarsWhateverTheLocale) {
    CursorUsageResponse response;
    response.creditsRemainingDollars = 1234.5;
    // Cursor's amounts are dollars; beside English words they read as English writes them.
    for (const char* locale : {"en_US", "de_DE", "ja_JP", "fr_FR"}) {
        // The locale is changed in both places, the current one and the builder's argument, so
        // neither can alter the amount. German would otherwise swap the separators and write
        // 1.234,50.
        setCurrentLocaleForTesting(locale);
        EXPECT_EQ(testing::rowWithId(build(response, locale), "credits")->value, "$1,234.50") << locale;
    }
}

}  // namespace
}  // namespace tallimo
