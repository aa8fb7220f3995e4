/*
 * Checks the value type that carries a fetched usage: the label it derives from the time left
 * until the reset, the filter for reset tokens usable at a given moment, and its equality. The
 * label and the filter both take the current time from the caller, as a date or, for the label, as
 * a clock, so fixed instants are enough to test their limits. Neither stores a result: the label
 * is worked out anew at each call, and the filter returns a new list.
 */
#include "core/services/providers/grok/GrokUsageResponse.h"

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::TestEnvironment;
using Token = GrokBillingParser::ResetToken;

const Date kResponseNow{700000000};
constexpr double kResponseDay = 86400;

// The days left are rounded before they are matched against a range. The cases pin the edges: 4 to
// 12 days read "Weekly" and 20 to 45 read "Monthly". For example, 12.4 rounds to 12 and is still
// weekly, while 12.5 rounds to 13 and falls into the gap that reads "Credits".
TEST(GrokUsageResponseTest, ThePeriodLabelNamesTheRoundedDaysLeft) {
    TestEnvironment env;
    struct Case {
        const char* name;
        std::optional<double> secondsLeft;
        const char* label;
    };
    const Case cases[] = {
        {"no reset date", std::nullopt, "Credits"},
        {"in the past", -5 * kResponseDay, "Credits"},
        {"exactly an hour", 3600, "Credits"},
        {"a little more than an hour: 0 days", 3601, "Credits"},
        {"3.49 days", 3.49 * kResponseDay, "Credits"},
        {"3.5 days round up to 4", 3.5 * kResponseDay, "Weekly"},
        {"7 days", 7 * kResponseDay, "Weekly"},
        {"12.4 days", 12.4 * kResponseDay, "Weekly"},
        {"12.5 days round to 13", 12.5 * kResponseDay, "Credits"},
        {"15 days", 15 * kResponseDay, "Credits"},
        {"19.5 days round to 20", 19.5 * kResponseDay, "Monthly"},
        {"30 days", 30 * kResponseDay, "Monthly"},
        {"45.4 days", 45.4 * kResponseDay, "Monthly"},
        {"45.5 days round to 46", 45.5 * kResponseDay, "Credits"},
    };
    for (const Case& c : cases) {
        GrokUsageResponse response;
        if (c.secondsLeft) response.resetsAt = kResponseNow.adding(*c.secondsLeft);
        EXPECT_EQ(response.periodLabel(kResponseNow), c.label) << c.name;
    }

    // Without a date it reads the clock's current time.
    FakeClock clock(kResponseNow);
    GrokUsageResponse weekly;
    weekly.resetsAt = kResponseNow.adding(7 * kResponseDay);
    EXPECT_EQ(weekly.periodLabel(clock), "Weekly");
    // Only half a day is left now, which is below the weekly range, so the same response changes
    // its label without being modified.
    clock.advance(6.5 * kResponseDay);
    EXPECT_EQ(weekly.periodLabel(clock), "Credits");
}

// The start is inclusive and the end exclusive: a token starting exactly now is active, one
// expiring exactly now is not. A missing date sets no limit on that side. The two equal "open"
// tokens both stay, since duplicates are not merged.
TEST(GrokUsageResponseTest, ActiveTokensStartedAndNotYetExpiredKeepTheirOrder) {
    const Date at = kResponseNow;
    GrokUsageResponse response;
    response.resetTokens = {
        {"open", std::nullopt, std::nullopt},
        {"starts exactly now", at, std::nullopt},
        {"starts later", at.adding(1), std::nullopt},
        {"expires exactly now", std::nullopt, at},
        {"expires later", at.adding(-10), at.adding(10)},
        {"open", std::nullopt, std::nullopt},
    };
    const GrokUsageResponse before = response;

    const std::vector<Token> expected = {
        {"open", std::nullopt, std::nullopt},
        {"starts exactly now", at, std::nullopt},
        {"expires later", at.adding(-10), at.adding(10)},
        {"open", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(response.activeResetTokens(at), expected);
    EXPECT_EQ(response, before);  // the value itself is not changed
    EXPECT_TRUE(GrokUsageResponse().activeResetTokens(at).empty());
}

TEST(GrokUsageResponseTest, EqualityComparesEveryField) {
    const GrokUsageResponse base{.usedPercent = 40,
                                 .resetsAt = kResponseNow,
                                 .resetTokens = {{"t", std::nullopt, kResponseNow}},
                                 .planName = "SuperGrok"};
    // Each step below first restores the base, so a single field differs in each comparison.
    GrokUsageResponse other = base;
    EXPECT_EQ(other, base);
    other.usedPercent = 41;
    EXPECT_NE(other, base);
    other = base;
    other.resetsAt.reset();
    EXPECT_NE(other, base);
    other = base;
    // This change lies inside an element, so comparing just the number of tokens would miss it.
    other.resetTokens[0].expiresAt = kResponseNow.adding(1);
    EXPECT_NE(other, base);
    other = base;
    other.planName.reset();
    EXPECT_NE(other, base);
}

}  // namespace
}  // namespace tallimo
