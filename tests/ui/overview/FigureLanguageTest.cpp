// Money and counts on a German and a Japanese desktop: what the services give in dollars stays in
// dollars, and every figure reads in the language of the words beside it (English wherever the
// string table has none of them; German beside "Verbraucht"). Over the cards' rows, the open
// DeepSeek card, the receipt and its share card.
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/presentation/QuotaAccount.h"
#include "core/app/presentation/ReceiptContent.h"
#include "core/platform/Text.h"
#include "core/services/providers/Decimal.h"
#include "core/services/snapshots/ClaudeSnapshotBuilder.h"
#include "core/services/snapshots/CodexSnapshotBuilder.h"
#include "core/services/snapshots/CursorSnapshotBuilder.h"
#include "core/services/snapshots/KeyServiceSnapshotBuilders.h"
#include "core/services/snapshots/KimiSnapshotBuilder.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/overview/QuotaCard.h"

namespace tallimo {
// Named: the tests of this folder are compiled together.
namespace figurelanguage {

// Runs fixed service figures through the snapshot builders, the quota card and the receipt
// content, and compares the resulting strings with tables. A small helper per service builds its
// snapshot for the locale it is given, and `rowValue` or `receiptValue` picks one figure out of
// the result. The test goes through both locales and sets the process-wide one as well before it
// evaluates the tables. This moment is passed as the current time throughout, so texts that depend
// on the day stay fixed.
const Date kFiguresNow = Date::fromUnix(1773136800);  // 2026-03-10 10:00 UTC

// Takes the first row with this id. A missing row or remainder comes back as a readable
// placeholder, so the comparison fails with the reason in its message and nothing is dereferenced.
std::string rowValue(const ConnectionUsageSnapshot& snapshot, const std::string& id, bool remaining = false) {
    for (const auto& row : snapshot.rows) {
        if (row.id == id) return remaining ? row.remainingValue.value_or("(no remainder)") : row.value;
    }
    return "(no row " + id + ")";
}

// Looks up by the printed label, since that is what tells the receipt's rows apart here. The
// labels asked for are English under both locales.
std::string receiptValue(const std::vector<ReceiptRow>& rows, const std::string& label) {
    for (const auto& row : rows) {
        if (row.label == label) return row.value;
    }
    return "(no row " + label + ")";
}

ConnectionUsageSnapshot cursor(const std::string& locale) {
    CursorUsageResponse response;
    response.usesDollarTotal = true;
    response.totalUsedDollars = 1234.5;
    response.totalLimitDollars = 2000;
    response.onDemandUsedDollars = 12.4;
    response.onDemandLimitDollars = 50;
    response.creditsRemainingDollars = 18.75;
    return CursorSnapshotBuilder::build(response, kFiguresNow, locale, "UTC", kFiguresNow);
}

ConnectionUsageSnapshot claude(const std::string& locale) {
    ClaudeUsageResponse response;
    response.sevenDay = ClaudeUsageWindow{10, std::nullopt};
    // The limit is given in hundredths of a dollar: 500000 comes out as "$5,000.00".
    response.extraUsage = ClaudeExtraUsage{true, 500000, 0, std::nullopt};
    return ClaudeSnapshotBuilder::build(response, "", "", kFiguresNow, locale, "UTC", kFiguresNow);
}

// The amounts are decimals parsed from text, so no binary rounding enters them. Dereferencing the
// results unchecked relies on these literals being well-formed numbers. The total is the sum of
// the other two, 1234.5 + 100.
DeepSeekBalance deepSeekBalance() {
    return DeepSeekBalance{"USD", *Decimal::fromPlainText("1334.5"), *Decimal::fromPlainText("1234.5"),
                           *Decimal::fromPlainText("100"), true};
}

// Covers both ways to a remainder. The weekly detail leaves it out, so it is derived as 20000 -
// 12345 = 7655; the limit window states it as 3766, which agrees with 5000 - 1234. The window of
// 300 minutes is the one that appears under the session rows.
ConnectionUsageSnapshot kimi(const std::string& locale) {
    KimiUsageResponse response;
    response.usage = KimiUsageDetail{20000, 12345, std::nullopt, std::nullopt};
    response.limits = std::vector<KimiRateLimit>{
        KimiRateLimit{KimiLimitWindow{300, "TIME_UNIT_MINUTE"}, KimiUsageDetail{5000, 1234, 3766, std::nullopt}}};
    return KimiSnapshotBuilder::build(response, kFiguresNow, locale, "UTC", kFiguresNow);
}

ConnectionUsageSnapshot miniMax(const std::string& locale) {
    MiniMaxUsage usage;
    // 42.5 lies exactly between two whole percents and is expected to round up to "43%". The reset
    // is 4 hours and 5 minutes after 10:00, hence "Today 14:05".
    usage.weekly = MiniMaxUsageWindow{42.5, kFiguresNow.adding(4 * 3600 + 300)};
    testing::FakeClock clock(kFiguresNow);
    return snapshotForMiniMax(usage, kFiguresNow, locale, "UTC", clock);
}

// Credits are a plain count and not money, so the expected text has no dollar sign, and its single
// decimal is not padded to two.
ConnectionUsageSnapshot codex(const std::string& locale) {
    UsageResponse response;
    response.credits = CreditInfo{1234.5, std::nullopt};
    return CodexSnapshotBuilder::build(response, std::nullopt, kFiguresNow, locale, "UTC", kFiguresNow);
}

// Builds a profile of one day with one client and one model. The same token and cost figures are
// written by hand at the model, client, day and profile levels, so they must be changed together
// or the receipt's lines would disagree. All tokens are input tokens, which is why the INPUT row
// equals the total. Shortened, 44462584 becomes "44.5M" and 1234.5 becomes "$1.2K".
TokensReceiptSnapshot receiptSnapshot() {
    TokensProfile::Client row;
    row.client = "codex";
    row.modelId = "m";
    row.tokens.input = 44462584;
    row.cost = 1234.5;
    row.models["m"] = TokensProfile::ModelSlice{.tokens = 44462584, .cost = 1234.5, .input = 44462584};
    TokensProfile::Day day;
    day.date = "2026-03-10";
    day.totals.tokens = 44462584;
    day.totals.cost = 1234.5;
    day.tokenBreakdown = row.tokens;
    day.clients = {row};
    TokensProfile profile;
    profile.user.username = "someone";
    profile.contributions = {day};
    profile.stats.totalTokens = 44462584;
    profile.stats.totalCost = 1234.5;
    profile.dateRange = {day.date, day.date};
    profile.chartRange = profile.dateRange;
    return TokensReceiptSnapshot::day(profile, day.date, kFiguresNow, "UTC");
}

// The open DeepSeek card's "Granted … Topped …" line, as the card shows it under `locale`.
std::string openDeepSeekCard(const std::string& locale) {
    testing::FakeClock clock(kFiguresNow);
    auto options = testing::testViewEnvironmentOptions(clock);
    options.locale = locale;
    // Declaration order matters: the card is destroyed first, then the host whose environment it
    // uses, then the clock.
    ViewEnvironmentHost host(std::move(options));
    QuotaCard card(host.environment(), {});
    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = "deepseek";
    record.name = "Keys";
    ConnectionUsageSnapshot snapshot;
    // The raw balance is put straight into the snapshot, without `snapshotForDeepSeek`, so the
    // text found below is formatted by the card itself and not by the snapshot rows tested
    // separately.
    snapshot.deepSeekBalance = deepSeekBalance();
    snapshot.lastUpdated = kFiguresNow;
    card.setAccount(QuotaAccount::make(record, snapshot, locale, "UTC"), kFiguresNow, true);
    // Found by object name, and only after `setAccount` has given the card its balance.
    const auto* balance = card.findChild<QWidget*>("balanceDetails");
    if (!balance) return "(no balance)";
    for (const auto* label : balance->findChildren<QLabel*>()) {
        // Searching for the English word works under both locales because this line stays English.
        // Were it translated, the helper would return its placeholder and the case would fail
        // visibly.
        if (label->text().contains(QStringLiteral("Granted"))) return label->text().toStdString();
    }
    return "(no Granted line)";
}

TEST(FigureLanguageTest, DollarsStayDollarsAndEachFigureReadsInTheLanguageOfItsWords) {
    // The application object has to exist before `openDeepSeekCard` creates any widget.
    testing::ensureQtApplication("test_ui_overview");
    testing::TestEnvironment environment;
    // One figure with the function that produces it. The function takes the locale, so snapshots
    // and cards are built afresh for each language and not reformatted from an earlier one.
    struct Case {
        const char* figure;
        std::function<std::string(const std::string& locale)> text;
        // Under de_DE and under ja_JP.
        const char* german;
        const char* japanese;
    };
    // The two columns differ in a single case, Kimi's session used: "1.234" under German, because
    // the word beside it is German there, against "1,234" under Japanese. The neighbouring
    // remainder keeps the English "3,766" in both, so the choice is made per figure and not per
    // locale.
    const std::vector<Case> cases = {
        {"Cursor included usage", [](const auto& l) { return rowValue(cursor(l), "total"); }, "$1,234.50 / $2,000.00",
         "$1,234.50 / $2,000.00"},
        {"Cursor included remaining", [](const auto& l) { return rowValue(cursor(l), "total", true); },
         "$765.50 / $2,000.00", "$765.50 / $2,000.00"},
        {"Cursor on-demand usage", [](const auto& l) { return rowValue(cursor(l), "ondemand"); }, "$12.40 / $50.00",
         "$12.40 / $50.00"},
        {"Cursor on-demand remaining", [](const auto& l) { return rowValue(cursor(l), "ondemand", true); },
         "$37.60 / $50.00", "$37.60 / $50.00"},
        {"Cursor credits", [](const auto& l) { return rowValue(cursor(l), "credits"); }, "$18.75", "$18.75"},
        {"Claude monthly limit", [](const auto& l) { return rowValue(claude(l), "extra-limit"); }, "$5,000.00",
         "$5,000.00"},
        {"DeepSeek granted",
         [](const auto& l) {
             return rowValue(snapshotForDeepSeek(deepSeekBalance(), kFiguresNow, l, "UTC"), "granted");
         },
         "$1,234.50", "$1,234.50"},
        {"DeepSeek topped up",
         [](const auto& l) {
             return rowValue(snapshotForDeepSeek(deepSeekBalance(), kFiguresNow, l, "UTC"), "topped-up");
         },
         "$100.00", "$100.00"},
        {"DeepSeek's open card", [](const auto& l) { return openDeepSeekCard(l); },
         "Granted  $1,234.50    Topped  $100.00", "Granted  $1,234.50    Topped  $100.00"},
        {"Kimi requests used", [](const auto& l) { return rowValue(kimi(l), "week-used"); }, "12,345", "12,345"},
        {"Kimi requests remaining", [](const auto& l) { return rowValue(kimi(l), "week-remaining"); }, "7,655",
         "7,655"},
        {"Kimi session used (German words)", [](const auto& l) { return rowValue(kimi(l), "session-used"); }, "1.234",
         "1,234"},
        {"Kimi session remaining", [](const auto& l) { return rowValue(kimi(l), "session-remaining"); }, "3,766",
         "3,766"},
        {"MiniMax weekly", [](const auto& l) { return rowValue(miniMax(l), "weekly"); }, "43%", "43%"},
        {"MiniMax weekly reset", [](const auto& l) { return rowValue(miniMax(l), "weekly-reset"); }, "Today 14:05",
         "Today 14:05"},
        {"Codex credits", [](const auto& l) { return rowValue(codex(l), "credits"); }, "1,234.5", "1,234.5"},
    };
    // The receipt and its share card, by tokens and by cost.
    struct ReceiptCase {
        const char* figure;
        // Handed to `ReceiptContent::make` together with the metric, so the receipt and its share
        // card go through the same code with different settings.
        bool isShareCard;
        ReceiptMetric metric;
        std::function<std::string(const ReceiptContent&)> text;
        // One text serves both locales, as the receipt's words, and so its figures, stay English
        // in each.
        const char* expected;
    };
    // The metric decides which figure is the headline total. In the last case the share card is
    // made by cost, so the token count moves to the detail rows and is looked up there.
    // `agents.at(0)` throws on an empty list, which fails the test, where plain indexing would be
    // undefined.
    const ReceiptCase receiptCases[] = {
        {"total tokens", false, ReceiptMetric::tokens, [](const auto& r) { return r.totalValue; }, "44.5M"},
        {"exact total tokens", false, ReceiptMetric::tokens, [](const auto& r) { return r.totalNote; }, "44,462,584"},
        {"agent's tokens", false, ReceiptMetric::tokens, [](const auto& r) { return r.agents.at(0).value; }, "44.5M"},
        {"input", false, ReceiptMetric::tokens, [](const auto& r) { return receiptValue(r.detailRows, "INPUT"); },
         "44.5M"},
        {"total cost", false, ReceiptMetric::cost, [](const auto& r) { return r.totalValue; }, "$1.2K"},
        {"agent's cost", false, ReceiptMetric::cost, [](const auto& r) { return r.agents.at(0).value; }, "$1.2K"},
        {"share: total tokens", true, ReceiptMetric::tokens, [](const auto& r) { return r.totalValue; }, "44.5M"},
        {"share: exact total tokens", true, ReceiptMetric::tokens, [](const auto& r) { return r.totalNote; },
         "44,462,584"},
        {"share: total cost", true, ReceiptMetric::cost, [](const auto& r) { return r.totalValue; }, "$1.2K"},
        {"share: tokens among the details", true, ReceiptMetric::cost,
         [](const auto& r) { return receiptValue(r.detailRows, "TOTAL TOKENS"); }, "44.5M"},
    };
    // The snapshot takes no locale, so one is enough for both rounds; the language enters only
    // when the content is made from it.
    const TokensReceiptSnapshot receipt = receiptSnapshot();
    for (const char* locale : {"de_DE", "ja_JP"}) {
        SCOPED_TRACE(locale);
        // The desktop's language too, as the app runs under it.
        setCurrentLocaleForTesting(locale);
        const bool german = std::string(locale) == "de_DE";
        for (const auto& c : cases) {
            // A failed comparison does not end the loop, so the remaining figures are still
            // checked and the locale is still reset after the loop. The trace adds the locale to
            // the message and `figure` names the case.
            EXPECT_EQ(c.text(locale), german ? c.german : c.japanese) << c.figure;
        }
        for (const auto& c : receiptCases) {
            EXPECT_EQ(c.text(ReceiptContent::make(receipt, c.metric, c.isShareCard, locale, "UTC")), c.expected)
                << c.figure;
        }
    }
    // The locale set in the loop is process-wide. Without this call the last one, ja_JP, would
    // still be in force for whatever test runs next in the same process.
    setCurrentLocaleForTesting("");
}

}  // namespace figurelanguage
}  // namespace tallimo
