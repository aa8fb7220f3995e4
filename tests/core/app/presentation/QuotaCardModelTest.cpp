/*
 * Checks how one account's usage snapshot becomes the texts and flags of its quota card. A test
 * fills a ConnectionUsageSnapshot, wraps it in a QuotaAccount, which derives the quota windows,
 * and hands that to QuotaCardModel::make with a display preference, a fixed time and a demo flag.
 * The assertions then read the finished model, so neither a network nor a widget is involved. The
 * last two tests step outside the card: one checks how connections and snapshots are paired into
 * accounts, the other which card is open after a click.
 */
#include "core/app/presentation/QuotaCardModel.h"

#include <gtest/gtest.h>

#include "core/services/providers/Decimal.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// Monday 5 January 2026, 10:00 UTC. A fixed moment keeps ages such as "5 minutes ago" independent
// of the clock of the machine that runs the tests.
const Date kNow = Date::fromUnix(1767607200);
using D = UsageDisplayPreference;

// Takes the provider as raw text, so a test can also pass a name that matches no provider. Locale
// and time zone are pinned here because the account works out its windows while it is made, before
// the card sees it.
QuotaAccount account(const std::string& providerRaw, ConnectionUsageSnapshot snapshot) {
    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = providerRaw;
    record.name = "Work";
    return QuotaAccount::make(record, snapshot, "en_US", "UTC");
}

// Passing nullopt gives a snapshot without any figure, which differs from 0: zero is a known share
// and would be shown.
ConnectionUsageSnapshot weekly(std::optional<double> used) {
    ConnectionUsageSnapshot snapshot;
    snapshot.weeklyUsedPercent = used;
    return snapshot;
}

TEST(QuotaCardModelTest, HeaderFigure) {
    testing::TestEnvironment environment;
    // Money follows the user's locale, not the view's.
    setCurrentLocaleForTesting("en_US");
    using K = QuotaHeaderFigure::Kind;
    auto loading = weekly(std::nullopt);
    loading.isLoading = true;
    // Loading and holding a figure at once is the state of a later refresh. Together with the
    // snapshot above, which loads without a figure, it separates "keep the old number" from "show
    // progress".
    auto refreshingWithFigures = weekly(40);
    refreshingWithFigures.isLoading = true;
    auto failed = weekly(40);
    failed.errorMessage = "Server error";
    ConnectionUsageSnapshot deepSeek;
    // The plain-text amount 12.5 has one decimal; the expected "$12.50" shows that the currency
    // format pads it to two.
    deepSeek.deepSeekBalance = DeepSeekBalance{"USD", *Decimal::fromPlainText("12.5"), {}, {}, true};
    struct Case {
        const char* name;
        std::string provider;
        ConnectionUsageSnapshot snapshot;
        D display;
        QuotaHeaderFigure figure;
    };
    // Each form is rounded by itself, halves upwards: 37.5 used reads "38%", while the remaining
    // 62.5 reads "63%", so the two need not add up to 100. Remaining stops at zero (100 - 104
    // gives "0%"), but used keeps its excess and reads "104%". The last flag of a figure is the
    // dimming, which only the failed case expects.
    const Case cases[] = {
        {"remaining", "claude", weekly(37.5), D::remaining, {K::percent, "63%", "Left", false}},
        {"remaining never below zero", "claude", weekly(104), D::remaining, {K::percent, "0%", "Left", false}},
        {"used", "claude", weekly(37.5), D::used, {K::percent, "38%", "Used", false}},
        {"used is not capped", "claude", weekly(104), D::used, {K::percent, "104%", "Used", false}},
        {"earlier figure stays while refreshing",
         "claude",
         refreshingWithFigures,
         D::used,
         {K::percent, "40%", "Used", false}},
        {"first refresh", "claude", loading, D::used, {K::progress, "", "Refreshing usage", false}},
        {"failed keeps a dimmed figure", "claude", failed, D::used, {K::percent, "40%", "Used", true}},
        {"nothing to show", "claude", weekly(std::nullopt), D::used, {}},
        {"balance", "deepseek", deepSeek, D::used, {K::balance, "$12.50", "Total balance", false}},
    };
    for (const auto& c : cases) {
        // Names the row in the failure output; without it a mismatch in the loop would not tell
        // which case broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuotaCardModel::make(account(c.provider, c.snapshot), c.display, kNow, false, "en_US").figure,
                  c.figure);
    }
}

TEST(QuotaCardModelTest, NoDataFailureAndActions) {
    testing::TestEnvironment environment;
    auto loading = weekly(std::nullopt);
    loading.isLoading = true;
    auto failed = weekly(40);
    failed.errorMessage = "too many requests";

    // DeepSeek reports a balance instead of windows, so an empty snapshot leaves its header
    // without a figure, yet the "no data" state must stay off.
    const auto deepSeekEmpty = QuotaCardModel::make(account("deepseek", {}), D::used, kNow, false);
    EXPECT_EQ(deepSeekEmpty.figure.kind, QuotaHeaderFigure::Kind::none);
    EXPECT_FALSE(deepSeekEmpty.showsNoData);
    EXPECT_TRUE(deepSeekEmpty.isDeepSeek);

    // An unknown provider name must not fail: the account is still made, with no provider and no
    // windows, and its card falls back to the "no data" state.
    const auto unknownService = account("notaservice", {});
    EXPECT_FALSE(unknownService.provider);
    EXPECT_TRUE(unknownService.windows.empty());
    EXPECT_TRUE(QuotaCardModel::make(unknownService, D::used, kNow, false).showsNoData);

    // A first load has no figure either, but it is neither "no data" nor a failure, so there is
    // nothing to retry yet.
    const auto whileLoading = QuotaCardModel::make(account("claude", loading), D::used, kNow, false);
    EXPECT_FALSE(whileLoading.showsNoData);
    EXPECT_FALSE(whileLoading.canRetry);

    // A failure keeps the 40% from the earlier refresh. The lanes are dimmed to mark them as old,
    // and both the retry button and the menu stay usable.
    const auto afterFailure = QuotaCardModel::make(account("claude", failed), D::used, kNow, false);
    EXPECT_EQ(afterFailure.failureMessage, "too many requests");
    EXPECT_TRUE(afterFailure.lanesDimmed);
    EXPECT_TRUE(afterFailure.canRetry);
    EXPECT_TRUE(afterFailure.menuEnabled);

    // The same failed snapshot with the demo flag set: only the flag differs from the card above,
    // so it alone turns off retry and the menu.
    const auto demo = QuotaCardModel::make(account("claude", failed), D::used, kNow, true);
    EXPECT_FALSE(demo.canRetry);
    EXPECT_FALSE(demo.menuEnabled);

    EXPECT_EQ(QuotaCardModel::actionTitle(QuotaAccountAction::rename), "Rename\u2026");
    EXPECT_EQ(QuotaCardModel::actionTitle(QuotaAccountAction::disconnect), "Disconnect\u2026");
}

// A key the service refused is mended only by a new key: the failure's button opens Reconnect
// (while a refresh runs too); every other failure offers "Try Again". The snapshot says which by the
// failure's kind, whatever its words: a reworded message keeps Reconnect, and the words of a refusal
// on a failure of another kind do not bring it.
TEST(QuotaCardModelTest, ARefusedKeyOffersReconnectInsteadOfTryAgain) {
    testing::TestEnvironment environment;
    // Taken from the error type itself, not typed in, so the cases that pair these exact words
    // with the kind "other" still test the real message after it is reworded.
    const std::string refusedWords = DeepSeekBalanceError(DeepSeekBalanceError::Case::unauthorized).message();
    const struct {
        const char* provider;
        std::string message;
        UsageFailureKind kind;
        QuotaFailureAction action;
    } cases[] = {
        {"deepseek", refusedWords, UsageFailureKind::refusedCredential, QuotaFailureAction::reconnect},
        {"deepseek", "DeepSeek declined this key.", UsageFailureKind::refusedCredential, QuotaFailureAction::reconnect},
        {"deepseek", refusedWords, UsageFailureKind::other, QuotaFailureAction::tryAgain},
        {"deepseek", DeepSeekBalanceError::server(500).message(), UsageFailureKind::other,
         QuotaFailureAction::tryAgain},
        {"claude", "Claude refused the sign-in.", UsageFailureKind::refusedCredential, QuotaFailureAction::reconnect},
        {"claude", refusedWords, UsageFailureKind::other, QuotaFailureAction::tryAgain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + ": " + c.message);
        ConnectionUsageSnapshot failed;
        failed.errorMessage = c.message;
        failed.failureKind = c.kind;
        const auto card = QuotaCardModel::make(account(c.provider, failed), D::used, kNow, false, "en_US");
        EXPECT_EQ(card.failureAction, c.action);
        EXPECT_TRUE(card.canRetry);
        EXPECT_EQ(QuotaCardModel::failureActionTitle(card.failureAction, "en_US"),
                  c.action == QuotaFailureAction::reconnect ? "Reconnect" : "Try Again");
        // The first card is already built, so changing the snapshot here affects only the two
        // calls below. A running refresh takes "Try Again" away, since a refresh is already under
        // way, but leaves Reconnect, because refreshing again cannot replace a refused key. Demo
        // mode is tested on the same snapshot and turns off both.
        failed.isLoading = true;
        EXPECT_EQ(QuotaCardModel::make(account(c.provider, failed), D::used, kNow, false, "en_US").canRetry,
                  c.action == QuotaFailureAction::reconnect)
            << "while a refresh runs";
        EXPECT_FALSE(QuotaCardModel::make(account(c.provider, failed), D::used, kNow, true, "en_US").canRetry)
            << "in demo mode";
    }
    // Without a failure there is nothing to mend.
    ConnectionUsageSnapshot fine;
    // Only the kind is set, with no error message. The kind must not count as a failure by itself,
    // so the action keeps its default.
    fine.failureKind = UsageFailureKind::refusedCredential;
    EXPECT_EQ(QuotaCardModel::make(account("deepseek", fine), D::used, kNow, false, "en_US").failureAction,
              QuotaFailureAction::tryAgain);
}

TEST(QuotaCardModelTest, ProminentAndOtherWindows) {
    testing::TestEnvironment environment;
    ConnectionUsageSnapshot snapshot;
    snapshot.sessionUsedPercent = 20;
    snapshot.weeklyUsedPercent = 100;  // exhausted: the most urgent
    snapshot.fableUsedPercent = 5;
    // The card takes the most urgent window out of the list and leaves the rest in their usual
    // order. Here weekly at 100 is lifted out, so session (20) and fable (5) remain, in that
    // order.
    const auto card = QuotaCardModel::make(account("claude", snapshot), D::used, kNow, false);
    ASSERT_TRUE(card.mostUrgent);
    EXPECT_EQ(card.mostUrgent->id, "weekly");
    ASSERT_EQ(card.otherWindows.size(), 2u);
    EXPECT_EQ(card.otherWindows[0].id, "session");
    EXPECT_EQ(card.otherWindows[1].id, "fable");
    // With no prominent window given nothing is taken out, so both entries stay.
    EXPECT_EQ(QuotaCardModel::otherWindowsOf(card.otherWindows, std::nullopt).size(), 2u);
}

TEST(QuotaCardModelTest, ResetCreditBadge) {
    testing::TestEnvironment environment;
    // Grok gets the badge even with an empty snapshot, while Codex gets it only once the snapshot
    // carries a number of reset credits, here 2.
    EXPECT_TRUE(QuotaCardModel::make(account("grok", {}), D::used, kNow, false).showsResetCredits);
    EXPECT_FALSE(QuotaCardModel::make(account("codex", {}), D::used, kNow, false).showsResetCredits);
    ConnectionUsageSnapshot withCredits;
    withCredits.resetCredits = 2;
    EXPECT_TRUE(QuotaCardModel::make(account("codex", withCredits), D::used, kNow, false).showsResetCredits);
}

TEST(QuotaCardModelTest, DetailRows) {
    // Ten rows go in and four come out. Plan, reset and update rows are dropped, as are
    // percentages of windows. The two rows with the id "weekly" show that the id alone does not
    // decide: "45%" is dropped, while "Unlimited" stays because no lane could draw it.
    const std::vector<UsageInfoRow> rows = {
        {"plan", "Plan", "Pro"},
        {"session", "Session", "45%", "55%"},
        {"session-reset", "Session · Reset at", "2h 5m"},
        {"weekly", "Weekly", "45%"},
        {"weekly", "Weekly", "Unlimited"},
        {"credits", "Credits", "$12.50"},
        {"balance", "Balance", "12", "88", "Left"},
        {"reset", "Reset", "Today 10:00"},
        {"updated", "Updated", "Jan 5, 10:00"},
        {"models", "Models", "3"},
    };
    std::vector<std::string> ids;
    for (const auto& row : QuotaCardModel::detailRows(rows)) ids.push_back(row.id + "=" + row.value);
    EXPECT_EQ(ids, (std::vector<std::string>{"weekly=Unlimited", "credits=$12.50", "balance=12", "models=3"}));

    // Holds both forms: 12 under the label "Balance" and 88 under "Left". The display preference
    // picks the pair, so label and value must change together. A row without a second form, like
    // the models row below, reads the same under either preference.
    const UsageInfoRow both{"balance", "Balance", "12", "88", "Left"};
    EXPECT_EQ(QuotaCardModel::detailLine(both, D::remaining), (QuotaDetailLine{"balance", "Left", "88"}));
    EXPECT_EQ(QuotaCardModel::detailLine(both, D::used), (QuotaDetailLine{"balance", "Balance", "12"}));
    const UsageInfoRow plain{"models", "Models", "3"};
    EXPECT_EQ(QuotaCardModel::detailLine(plain, D::remaining), (QuotaDetailLine{"models", "Models", "3"}));
}

TEST(QuotaCardModelTest, PlanBadgeAndUpdatedText) {
    testing::TestEnvironment environment;
    ConnectionUsageSnapshot snapshot;
    // The spaces around the plan are deliberate: the badge must be trimmed as well as set in
    // capitals.
    snapshot.rows = {{"plan", "Plan", "  pro plus "}};
    snapshot.lastUpdated = kNow.adding(-300);
    const auto card = QuotaCardModel::make(account("codex", snapshot), D::used, kNow, false, "en_US");
    EXPECT_EQ(card.planBadge, "PRO PLUS");
    EXPECT_EQ(card.updatedText, "Updated 5 minutes ago");
    EXPECT_EQ(QuotaCardModel::make(account("codex", snapshot), D::used, kNow, false, "de_DE").updatedText,
              "Aktualisiert vor 5 Minuten");
    // One day and one minute back is 4 January, 09:59 UTC. The text then switches from a count of
    // minutes to the word "yesterday".
    snapshot.lastUpdated = kNow.adding(-86400 - 60);
    EXPECT_EQ(QuotaCardModel::make(account("codex", snapshot), D::used, kNow, false, "en_US").updatedText,
              "Updated yesterday");

    ConnectionUsageSnapshot blank;
    // A plan made only of white space counts as no plan, so no empty badge is drawn. The update
    // text is missing too, because lastUpdated was not set.
    blank.rows = {{"plan", "Plan", "  \n"}};
    const auto bare = QuotaCardModel::make(account("codex", blank), D::used, kNow, false);
    EXPECT_FALSE(bare.planBadge);
    EXPECT_FALSE(bare.updatedText);
}

TEST(QuotaAccountTest, OnePerConnectionWithPlaceholder) {
    testing::TestEnvironment environment;
    AccountConnectionRecord a, b, c;
    a.id = Uuid::random();
    a.providerRaw = "claude";
    b.id = Uuid::random();
    b.providerRaw = "deepseek";
    c.id = Uuid::random();
    c.providerRaw = "codex";
    std::map<Uuid, ConnectionUsageSnapshot> snapshots;
    // The entry for b exists but is empty, while a has no entry at all. The list must tell them
    // apart: a missing entry means "not loaded yet" and gets the loading placeholder, an empty one
    // is taken as it is.
    snapshots[b.id] = ConnectionUsageSnapshot{};
    snapshots[c.id] = weekly(30);
    const auto accounts = QuotaAccount::list({a, b, c}, snapshots, "en_US", "UTC");
    ASSERT_EQ(accounts.size(), 3u);
    // The result follows the order of the connections, not that of the map, whose random ids sort
    // differently from run to run.
    EXPECT_EQ(accounts[0].id(), a.id);
    EXPECT_EQ(accounts[0].snapshot, QuotaAccount::placeholderSnapshot());
    EXPECT_TRUE(accounts[0].snapshot.isLoading);
    EXPECT_TRUE(accounts[0].windows.empty());
    EXPECT_EQ(accounts[1].provider, UsageProvider::deepseek);
    EXPECT_TRUE(accounts[1].windows.empty());
    ASSERT_EQ(accounts[2].windows.size(), 1u);
    EXPECT_EQ(accounts[2].windows[0].id, "weekly");
}

TEST(QuotaCardExpansionTest, OneCardAtATime) {
    const auto first = Uuid::random();
    const auto second = Uuid::random();
    // The first argument is the open card, the second the one clicked. Clicking the open card
    // closes it; clicking another moves the opening there, so two cards are not open together.
    EXPECT_EQ(QuotaCardExpansion::toggled(std::nullopt, first), first);
    EXPECT_EQ(QuotaCardExpansion::toggled(first, first), std::nullopt);
    EXPECT_EQ(QuotaCardExpansion::toggled(first, second), second);
}

}  // namespace
}  // namespace tallimo
