// Under a German desktop the string table translates a few words only. Every quota text that puts
// a figure beside words writes the figure in the language those words are shown in: German beside
// "Übrig", English beside "Weekly" or "Reset at", which stay English.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/app/presentation/AccountRowLayout.h"
#include "core/app/presentation/QuotaCardModel.h"
#include "core/app/presentation/QuotaLaneModel.h"
#include "core/app/presentation/QuotaSummary.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "core/platform/Localization.h"
#include "core/services/providers/Decimal.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// 2026-01-05 10:00 UTC. Resets and window bounds are offsets from it, and it is passed in as the
// current time, so the expected countdowns do not depend on the clock.
const Date kOneLanguageNow = Date::fromUnix(1767607200);
constexpr double kOneLanguageDay = 86400;
// What is left of 42 % used: 100 - 42 = 58. German puts a no-break space before the sign, English
// puts nothing there, so this one character tells the two forms apart.
const char* const kOneLanguageGermanPercent = "58\u00A0%";

// The same percentage goes into the weekly and the single figure, so the card, which reads the
// account, and the panel headline, which reads the snapshot, can be held to the same 58. The reset
// lies 2 days and 1 hour after the fixed time.
QuotaAccount oneLanguageAccount(double used, const std::string& locale) {
    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = "claude";
    record.name = "Arbeit";
    ConnectionUsageSnapshot snapshot;
    snapshot.weeklyUsedPercent = used;
    snapshot.usedPercent = used;  // the panel's single figure
    snapshot.resetAt = kOneLanguageNow.adding(2 * kOneLanguageDay + 3600);
    return QuotaAccount::make(record, snapshot, locale, "UTC");
}

class OneLanguageTextsTest : public ::testing::Test {
protected:
    // The locale is set outside the fixture object and would outlast it, so TearDown has to
    // replace it or later tests would run in German.
    void SetUp() override { setCurrentLocaleForTesting("de_DE"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }
    // GoogleTest builds a new fixture for each test, so this is created before SetUp and destroyed
    // after TearDown, once per test.
    testing::TestEnvironment environment_;
};

// Sends one window through the card, lane, panel, metric row and summary builders, then compares
// all results in one table. The locale stays de_DE throughout; what varies is whether the words
// beside a figure have a German form.
TEST_F(OneLanguageTextsTest, EachFigureReadsInTheLanguageOfItsWords) {
    const std::string de = "de_DE";
    const auto account = oneLanguageAccount(42, de);
    ASSERT_FALSE(account.windows.empty());
    const auto& window = account.windows.front();
    ASSERT_EQ(window.title, "Weekly");  // no German title in the table
    const auto card = QuotaCardModel::make(account, UsageDisplayPreference::remaining, kOneLanguageNow, false, de);
    const auto lane = QuotaLaneModel::make(window, UsageDisplayPreference::remaining, kOneLanguageNow, true, de, "UTC");
    const auto panel =
        AccountRowLayout::headline(UsageProvider::claude, account.snapshot, UsageDisplayPreference::remaining, de);
    // The expected reset text "2d 11:00" joins whole days with a time of day: 10:00 UTC plus 49
    // hours is 11:00 two days later. It is not a countdown of 2 days and 11 hours.
    const auto line = usageMetricLine({42.0, std::nullopt, window.resetAt, UsageDisplayPreference::remaining}, de,
                                      "UTC", kOneLanguageNow);
    // 80 % used in 2 of 7 days: the summary says it runs out in 12 hours.
    QuotaWindow fast{"weekly", "Weekly", 80, kOneLanguageNow.adding(5 * kOneLanguageDay),
                     kOneLanguageNow.adding(-2 * kOneLanguageDay)};
    // 80 % in 48 hours is 0.6 hours for each percent, so the remaining 20 % lasts 12 hours. That
    // is well before the reset in 5 days, which is why the summary has a run-out time to report.
    auto runningOut = account;
    runningOut.windows = {fast};
    const auto summary = QuotaSummary::make({runningOut}, kOneLanguageNow, de, "UTC");
    // The table below dereferences both the summary and its detail, so the test has to stop here
    // if either is missing.
    ASSERT_TRUE(summary && summary->detail);
    // A title the table does translate keeps German figures beside it.
    QuotaWindow german = window;
    german.title = localized("Short-term quota", de);
    const auto germanLane =
        QuotaLaneModel::make(german, UsageDisplayPreference::remaining, kOneLanguageNow, false, de, "UTC");
    QuotaWindow fiveHour = window;
    // The finished title "5-Stunden-Limit" is not itself an entry of the table, whose text has a
    // placeholder where the 5 stands. Comparing titles with the translated entries for equality
    // would miss it and leave English figures beside German words.
    fiveHour.title = localizedFormat("%lld-hour limit", {std::int64_t{5}}, de);
    const auto fiveHourLane =
        QuotaLaneModel::make(fiveHour, UsageDisplayPreference::remaining, kOneLanguageNow, false, de, "UTC");
    auto germanRunning = runningOut;
    // Only the title differs from the first summary, yet label and figure both change, from "Runs
    // out at" and "12h 0m" to "Aufgebraucht um" and "12 Std. 0 Min.". The label has a German form
    // in both cases, but it follows the title's language.
    germanRunning.windows.front().title = german.title;
    const auto germanSummary = QuotaSummary::make({germanRunning}, kOneLanguageNow, de, "UTC");
    ASSERT_TRUE(germanSummary && germanSummary->detail);

    AccountConnectionRecord wallet;
    wallet.id = Uuid::random();
    wallet.providerRaw = "deepseek";
    wallet.name = "Geldbörse";
    ConnectionUsageSnapshot balance;
    // "Total balance" has no German form, so the amount must come out as "$1,234.50", with a comma
    // for thousands and a point before two decimals. The value 1234.5 exercises both the grouping
    // and the padding.
    balance.deepSeekBalance = DeepSeekBalance{"USD", *Decimal::fromPlainText("1234.5"), {}, {}, true};
    const auto balanceCard = QuotaCardModel::make(QuotaAccount::make(wallet, balance, de, "UTC"),
                                                  UsageDisplayPreference::remaining, kOneLanguageNow, false, de);
    const auto balancePanel =
        AccountRowLayout::headline(UsageProvider::deepseek, balance, UsageDisplayPreference::remaining, de);

    // The words are checked along with the figure because the right form of the figure depends on
    // them. If the table gained a German "Weekly", the plain "58%" beside it would become the
    // wrong expectation.
    const struct {
        const char* what;
        std::string words;
        std::string figure;
        std::string expectedWords;
        std::string expectedFigure;
    } cases[] = {
        {"card headline", card.figure.caption, card.figure.value, "Übrig", kOneLanguageGermanPercent},
        {"panel headline", panel.caption, panel.value, "Übrig", kOneLanguageGermanPercent},
        {"card balance", balanceCard.figure.caption, balanceCard.figure.value, "Total balance", "$1,234.50"},
        {"panel balance", balancePanel.caption, balancePanel.value, "Total balance", "$1,234.50"},
        {"metric row", line.caption, line.valueText, "Übrig", kOneLanguageGermanPercent},
        {"metric row's reset, which stands for \"Reset at\"", "", line.resetText.value_or(""), "", "2d 11:00"},
        {"lane beside its English title", lane.title, lane.percentText, "Weekly", "58%"},
        {"lane beside a German title", germanLane.title, germanLane.percentText, "Kurzzeit-Kontingent",
         kOneLanguageGermanPercent},
        {"lane beside a German title made from a format", fiveHourLane.title, fiveHourLane.percentText,
         "5-Stunden-Limit", kOneLanguageGermanPercent},
        {"summary under an English title", *summary->detail->title + " · " + summary->detail->label,
         summary->detail->dateText, "Weekly · Runs out at", "12h 0m"},
        {"summary under a German title", *germanSummary->detail->title + " · " + germanSummary->detail->label,
         germanSummary->detail->dateText, "Kurzzeit-Kontingent · Aufgebraucht um", "12 Std. 0 Min."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.words, c.expectedWords);
        EXPECT_EQ(c.figure, c.expectedFigure);
    }
}

// English keeps the plain form it always had, grouping included, and a dash where there is nothing.
TEST_F(OneLanguageTextsTest, PercentFiguresInEachLanguage) {
    // Infinity is treated like a missing value: both give the dash alone, without a percent sign.
    // The 1234 row would show a thousands separator if there were one; percentages get none,
    // unlike the balance amounts above.
    const struct {
        std::optional<double> figure;
        const char* locale;
        const char* expected;
    } cases[] = {
        {58, "en_US", "58%"},
        {58, "de_DE", "58\u00A0%"},
        {1234, "en_US", "1234%"},
        {std::nullopt, "de_DE", "\u2014"},
        {std::numeric_limits<double>::infinity(), "de_DE", "\u2014"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentFigureText(c.figure, c.locale), c.expected) << c.locale;
}

}  // namespace
}  // namespace tallimo
