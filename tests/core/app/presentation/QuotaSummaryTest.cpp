/*
 * Checks the one-line verdict drawn from all accounts together: out of quota, running out, or all
 * clear. Helpers build accounts straight from hand-made windows, so the tests control exactly what
 * QuotaSummary::make weighs against a fixed time. An exhausted window outranks a forecast run-out,
 * and only when neither exists does the summary name the next reset. With no windows at all there
 * is no summary.
 */
#include "core/app/presentation/QuotaSummary.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

constexpr double kSummaryHour = 3600;
constexpr double kSummaryDay = 86400;
const Date kSummaryNow = Date::fromUnix(1767607200);

QuotaAccount summaryAccount(const std::string& name, std::vector<QuotaWindow> windows) {
    // Windows are set directly instead of being derived from a snapshot, which allows resets and
    // starts that a test picks freely.
    QuotaAccount result;
    result.connection.id = Uuid::random();
    result.connection.providerRaw = "codex";
    result.connection.name = name;
    result.windows = std::move(windows);
    return result;
}

QuotaWindow exhausted(std::optional<Date> reset) { return {"weekly", "Weekly", 100, reset, std::nullopt}; }
// 50 % used in 2 of 7 days: runs out `daysLeft` days from now at that rate when used = 50.
QuotaWindow runningOut(double used, double daysIn) {
    // The window always spans seven days, with daysIn of them gone. Two days in, 50% used means
    // 25% a day and two more days; 80% used means 40% a day, so the last 20% lasts half a day, the
    // "12h 0m" expected below.
    return {"weekly", "Weekly", used, kSummaryNow.adding((7 - daysIn) * kSummaryDay),
            kSummaryNow.adding(-daysIn * kSummaryDay)};
}
// Without a start there is no rate to project, so such a window cannot count as running out,
// however much of it is used.
QuotaWindow fine(double used, std::optional<Date> reset) { return {"session", "Session", used, reset, std::nullopt}; }

TEST(QuotaSummaryTest, Verdicts) {
    testing::TestEnvironment environment;
    using V = QuotaSummary::Verdict;
    using Detail = QuotaSummary::Detail;
    struct Case {
        const char* name;
        std::vector<QuotaAccount> accounts;
        V verdict;
        std::string headline;
        std::optional<Detail> detail;
    };
    // Exhausted accounts go by list order, so "One" wins although only "Two" has a reset to show.
    // Run-outs go by time, and by list order when equal. For the all-clear line a reset must lie
    // after now: the one at this very moment and the one an hour ago are skipped, and 3h 5m beats
    // two days.
    const Case cases[] = {
        {"exhausted beats an earlier run-out",
         {summaryAccount("First", {runningOut(50, 2)}),
          summaryAccount("Second", {exhausted(kSummaryNow.adding(45 * 60))})},
         V::outOfQuota,
         "Second is out of quota",
         Detail{"Weekly", "Reset at", "45m"}},
        {"first exhausted in list order wins, no reset no detail",
         {summaryAccount("One", {exhausted(std::nullopt)}),
          summaryAccount("Two", {exhausted(kSummaryNow.adding(kSummaryHour))})},
         V::outOfQuota,
         "One is out of quota",
         std::nullopt},
        {"earliest run-out",
         {summaryAccount("Slow", {runningOut(50, 2)}), summaryAccount("Fast", {runningOut(80, 2)})},
         V::runningOut,
         "Fast may run out early",
         Detail{"Weekly", "Runs out at", "12h 0m"}},
        {"equal run-outs keep list order",
         {summaryAccount("A", {runningOut(50, 2)}), summaryAccount("B", {runningOut(50, 2)})},
         V::runningOut,
         "A may run out early",
         Detail{"Weekly", "Runs out at", "2d 10:00"}},
        {"all clear names the next future reset",
         {summaryAccount("A", {fine(10, kSummaryNow), fine(20, kSummaryNow.adding(3 * kSummaryHour + 5 * 60))}),
          summaryAccount("B",
                         {fine(30, kSummaryNow.adding(-kSummaryHour)), fine(5, kSummaryNow.adding(2 * kSummaryDay))})},
         V::allClear,
         "All quotas have room",
         Detail{std::nullopt, "Next Reset", "3h 5m"}},
        {"all clear without a future reset",
         {summaryAccount("A", {fine(10, kSummaryNow), fine(10, std::nullopt)})},
         V::allClear,
         "All quotas have room",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = QuotaSummary::make(c.accounts, kSummaryNow, "en_US", "UTC");
        // Stops the test when there is no summary, since the lines below read through it.
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->verdict, c.verdict);
        EXPECT_EQ(summary->headline, c.headline);
        EXPECT_EQ(summary->detail, c.detail);
    }
}

TEST(QuotaSummaryTest, AbsentWithoutWindows) {
    testing::TestEnvironment environment;
    // An empty list and a list of accounts without windows are treated alike: saying that all
    // quotas have room would claim something no window supports.
    EXPECT_FALSE(QuotaSummary::make({}, kSummaryNow));
    EXPECT_FALSE(
        QuotaSummary::make({summaryAccount("Never refreshed", {}), summaryAccount("DeepSeek", {})}, kSummaryNow));
}

TEST(QuotaSummaryTest, GermanAndOtherZones) {
    testing::TestEnvironment environment;
    const auto out = QuotaSummary::make({summaryAccount("Arbeit", {exhausted(kSummaryNow.adding(2 * kSummaryDay))})},
                                        kSummaryNow, "de_DE", "Europe/Berlin");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->headline, "Arbeit hat kein Kontingent mehr");
    // "Reset at" has no German translation: the time after it reads in English too.
    EXPECT_EQ(out->detail, (QuotaSummary::Detail{"Weekly", "Reset at", "2d 11:00"}));
    // The reset is 47 hours away, 09:00 UTC or 04:00 in New York on 7 January. It still reads
    // "2d", as the day count matches calendar days and not full spans of 24 hours.
    const auto clear =
        QuotaSummary::make({summaryAccount("A", {fine(10, kSummaryNow.adding(-kSummaryHour + 2 * kSummaryDay))})},
                           kSummaryNow, "en_US", "America/New_York");
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->detail->dateText, "2d 04:00");
}

}  // namespace
}  // namespace tallimo
