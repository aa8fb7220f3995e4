/*
 * Checks how a widget entry and a locale turn into the metrics, titles, notes, reset dates and
 * palette that a provider's widget shows. The tests start from a demo entry, often swap in a
 * hand-made snapshot through entryWith, run ProviderWidgetContent::build and compare the result.
 * Much of the weight lies on gaps in the data: an absent figure, a figure of zero and an absent
 * window are three different results. The last tests cover the grouping of Antigravity's windows
 * into pools, and the palettes and tints.
 */
#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"
#include "widget/content/ProviderWidgetContent.h"
#include "widget/content/WidgetDemoEntries.h"

namespace tallimo {
namespace {

// One fixed time for both the entries and the expected snapshots, so their reset dates can be
// compared exactly.
const Date kNow{800000000};

// What build should give for one service. The ids and used figures run in parallel, in display
// order, and the palette is the function itself, not the colours it returns.
struct ContentCase {
    UsageProvider provider;
    std::vector<std::string> ids;
    std::vector<std::optional<double>> used;
    std::optional<std::int64_t> resetCredits;
    UsageWidgetPaletteFunction palette;
};

class ProviderWidgetContentTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment_;

    // Takes a whole demo entry for one provider and replaces only the first item's snapshot, so
    // the item's other fields keep their demo values. The snapshot is taken by value, so a test
    // can go on changing its own and build again.
    static UsageEntry entryWith(UsageProvider provider, UsageSnapshot snapshot,
                                UsageDisplayPreference highlight = UsageDisplayPreference::used) {
        UsageEntry entry = widgetDemoEntry({provider}, kNow, WidgetColorScheme::system, highlight);
        entry.items.front().snapshot = std::move(snapshot);
        return entry;
    }
};

TEST_F(ProviderWidgetContentTest, everyServiceBuildsItsWindowsFromTheDemoSnapshot) {
    const auto standard = &UsageWidgetPalette::standard;
    const std::vector<ContentCase> cases = {
        {UsageProvider::codex, {"weekly", "session"}, {38, 62}, 2, standard},
        {UsageProvider::claude, {"weekly", "session"}, {64, 27}, std::nullopt, &UsageWidgetPalette::claude},
        {UsageProvider::grok, {"weekly"}, {71}, 1, &UsageWidgetPalette::grok},
        {UsageProvider::kimi, {"weekly", "shortWindow"}, {42, 73}, std::nullopt, &UsageWidgetPalette::kimi},
        {UsageProvider::cursor, {"auto", "api", "bot"}, {21, 46, 68}, std::nullopt, standard},
        {UsageProvider::glm, {"weekly", "fiveHour"}, {33, 58}, std::nullopt, standard},
        {UsageProvider::minimax, {"weekly", "fiveHour"}, {29, 54}, std::nullopt, standard},
        {UsageProvider::qoder, {"plan", "addOn"}, {37.2, 24}, std::nullopt, standard},
        {UsageProvider::deepseek, {}, {}, std::nullopt, standard},
        {UsageProvider::opencodego, {"session", "weekly", "monthly"}, {48, 31, 17}, std::nullopt, standard},
        {UsageProvider::musecode, {"weekly", "session"}, {26, 44}, std::nullopt, standard},
        {UsageProvider::commandcode, {"session", "weekly", "monthly"}, {36, 52, 19}, std::nullopt, standard},
        {UsageProvider::antigravity,
         {"gemini-5h", "gemini-weekly", "3p-5h", "3p-weekly"},
         {24, 41, 57, 66},
         std::nullopt,
         standard},
    };
    // A service added to the widget's list without a row here fails at once, before the loop could
    // pass over it.
    ASSERT_EQ(cases.size(), kAllWidgetUsageProviders.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.provider)));
        const UsageEntry entry = widgetDemoEntry({c.provider}, kNow);
        const auto content = ProviderWidgetContent::build(entry, "en_US");
        std::vector<std::string> ids;
        std::vector<std::optional<double>> used;
        for (const auto& metric : content.metrics) {
            ids.push_back(metric.id);
            used.push_back(metric.usedPercent);
        }
        // Comparing whole lists makes the order and the number of windows part of the check:
        // OpenCode Go puts its session first, Codex its weekly window, and DeepSeek must have
        // none.
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(content.resetCredits, c.resetCredits);
        EXPECT_EQ(content.palette, c.palette);
        EXPECT_EQ(content.item().id, entry.items.front().id);
    }
}

// Cursor's first two windows share the snapshot's general reset date, while the third has a date
// of its own. Codex's session window takes the nearest reset date instead.
TEST_F(ProviderWidgetContentTest, titlesAndResetDatesFollowEachWindow) {
    const auto& snapshot = widgetDemoSnapshot(UsageProvider::cursor, kNow);
    const auto cursor = ProviderWidgetContent::build(widgetDemoEntry({UsageProvider::cursor}, kNow), "en_US");
    EXPECT_EQ(cursor.metrics[0].title, "Auto");
    EXPECT_EQ(cursor.metrics[1].title, "API");
    EXPECT_EQ(cursor.metrics[2].title, "Grok Bot");
    EXPECT_EQ(cursor.metrics[0].resetAt, snapshot.resetAt);
    EXPECT_EQ(cursor.metrics[1].resetAt, snapshot.resetAt);
    EXPECT_EQ(cursor.metrics[2].resetAt, snapshot.botResetAt);

    const auto codex = ProviderWidgetContent::build(widgetDemoEntry({UsageProvider::codex}, kNow), "en_US");
    EXPECT_EQ(codex.metrics[1].resetAt, widgetDemoSnapshot(UsageProvider::codex, kNow).nearestResetAt);

    const auto antigravity = ProviderWidgetContent::build(widgetDemoEntry({UsageProvider::antigravity}, kNow), "en_US");
    EXPECT_EQ(antigravity.metrics[0].title, "Gemini \u00B7 5 hour");
    EXPECT_EQ(antigravity.metrics[3].title, "Claude \u00B7 Weekly");

    const auto qoder = ProviderWidgetContent::build(widgetDemoEntry({UsageProvider::qoder}, kNow), "en_US");
    EXPECT_EQ(qoder.metrics[0].title, "Plan Credits");
    // The note is the amount behind the percentage: 744 of 2,000 is the 37.2 % that the demo case
    // above expects for the plan.
    EXPECT_EQ(qoder.metrics[0].note, "744 / 2,000");
    EXPECT_FALSE(qoder.metrics[0].resetAt);
}

// With no usage record at all, these services still show one metric, with a title but neither a
// figure nor a date. Its id differs by service, so each is listed.
TEST_F(ProviderWidgetContentTest, missingRecordsGiveEachServicesPlaceholder) {
    struct Placeholder {
        UsageProvider provider;
        std::string id;
        std::string title;
    };
    for (const auto& p : std::vector<Placeholder>{{UsageProvider::minimax, "usage", "Usage"},
                                                  {UsageProvider::qoder, "credits", "Credits"},
                                                  {UsageProvider::opencodego, "weekly", "Weekly"},
                                                  {UsageProvider::commandcode, "monthly", "Monthly"},
                                                  {UsageProvider::antigravity, "gemini-5h", "Gemini \u00B7 5 hour"}}) {
        SCOPED_TRACE(p.id);
        const auto content = ProviderWidgetContent::build(entryWith(p.provider, UsageSnapshot::empty()), "en_US");
        ASSERT_EQ(content.metrics.size(), 1u);
        EXPECT_EQ(content.metrics[0].id, p.id);
        EXPECT_EQ(content.metrics[0].title, p.title);
        EXPECT_FALSE(content.metrics[0].usedPercent);
        EXPECT_FALSE(content.metrics[0].resetAt);
    }
    // Records that are present but hold no windows.
    UsageSnapshot s;
    // The same snapshot gathers records from here on; each build is for one provider and is
    // checked on that provider's metrics alone.
    s.openCodeGoUsage = OpenCodeGoUsage{};
    EXPECT_TRUE(ProviderWidgetContent::build(entryWith(UsageProvider::opencodego, s), "en_US").metrics.empty());
    s.commandCodeUsage = CommandCodeUsage{};
    // An empty record is treated differently by the two services: OpenCode Go shows nothing, while
    // Command Code still shows its monthly metric.
    EXPECT_EQ(ProviderWidgetContent::build(entryWith(UsageProvider::commandcode, s), "en_US").metrics[0].id, "monthly");
    QoderUsage qoder;
    // A total percentage without any quotas is enough for the credits metric, but there are no
    // amounts to write a note from.
    qoder.usedPercent = 12;
    s.qoderUsage = qoder;
    const auto credits = ProviderWidgetContent::build(entryWith(UsageProvider::qoder, s), "en_US");
    EXPECT_EQ(credits.metrics[0].usedPercent, 12);
    EXPECT_FALSE(credits.metrics[0].note);
    // MiniMax with only its short window.
    s.miniMaxUsage = MiniMaxUsage{std::nullopt, std::nullopt, MiniMaxUsageWindow{90, kNow}, false};
    const auto minimax = ProviderWidgetContent::build(entryWith(UsageProvider::minimax, s), "en_US");
    // The absent weekly window is left out, not replaced by a placeholder, so the short window
    // comes first.
    ASSERT_EQ(minimax.metrics.size(), 1u);
    EXPECT_EQ(minimax.metrics[0].id, "fiveHour");
}

TEST_F(ProviderWidgetContentTest, absentWindowsAndTheEmptySnapshot) {
    // A connection without stored figures: the long windows read 0 % and nothing else appears.
    for (const auto provider :
         {UsageProvider::codex, UsageProvider::claude, UsageProvider::grok, UsageProvider::kimi, UsageProvider::glm}) {
        SCOPED_TRACE(std::string(rawValue(provider)));
        const auto content = ProviderWidgetContent::build(entryWith(provider, UsageSnapshot::empty()), "en_US");
        ASSERT_EQ(content.metrics.size(), 1u);
        EXPECT_EQ(content.metrics[0].id, "weekly");
        // Zero here is a real figure, unlike the placeholders in the test above, whose figure is
        // absent.
        EXPECT_EQ(content.metrics[0].usedPercent, 0);
        EXPECT_FALSE(content.metrics[0].resetAt);
    }
    const auto codex = ProviderWidgetContent::build(entryWith(UsageProvider::codex, UsageSnapshot::empty()), "en_US");
    // Codex reports zero reset credits for an empty snapshot, not an absent count; services
    // without such credits leave the value empty.
    EXPECT_EQ(codex.resetCredits, 0);
    const auto cursor = ProviderWidgetContent::build(entryWith(UsageProvider::cursor, UsageSnapshot::empty()), "en_US");
    // Cursor keeps its three windows even when none has a figure, so its layout does not depend on
    // the data.
    ASSERT_EQ(cursor.metrics.size(), 3u);
    for (const auto& metric : cursor.metrics) EXPECT_FALSE(metric.usedPercent);
    // Muse Code withholds its weekly figure while the window's length is unknown.
    UsageSnapshot muse;
    muse.usedPercent = 40;
    const auto museContent = ProviderWidgetContent::build(entryWith(UsageProvider::musecode, muse), "en_US");
    ASSERT_EQ(museContent.metrics.size(), 1u);
    // The 40 set above must not appear. The metric itself stays, and no session metric joins it
    // because the snapshot has no session figure.
    EXPECT_FALSE(museContent.metrics[0].usedPercent);
}

// Figures pass through without being cut to 100, so 130 stays 130; anything that draws a meter
// from them has to allow for that.
TEST_F(ProviderWidgetContentTest, exhaustedWindowsKeepTheirReportedFigures) {
    UsageSnapshot s;
    s.usedPercent = 130;
    s.sessionUsedPercent = 100;
    const auto content = ProviderWidgetContent::build(entryWith(UsageProvider::glm, s), "en_US");
    EXPECT_EQ(content.metrics[0].usedPercent, 130);
    EXPECT_EQ(content.metrics[1].usedPercent, 100);
}

// The expected share is half of Fable's percentage, held to 100 first, and never more than the
// weekly use. So 30 gives 0.15; 80 would give 0.4 but weekly use of 10 holds it to 0.1; 200 counts
// as 100 and gives 0.5. Highlighting what remains removes the overlay.
TEST_F(ProviderWidgetContentTest, claudesFableShareOverlaysTheWeeklyMeter) {
    struct FableCase {
        double used;
        std::optional<double> fable;
        UsageDisplayPreference highlight;
        std::optional<double> included;
    };
    for (const auto& c : std::vector<FableCase>{{40, 30, UsageDisplayPreference::used, 0.15},
                                                {10, 80, UsageDisplayPreference::used, 0.1},
                                                {120, 200, UsageDisplayPreference::used, 0.5},
                                                {40, 30, UsageDisplayPreference::remaining, std::nullopt},
                                                {40, std::nullopt, UsageDisplayPreference::used, std::nullopt}}) {
        UsageSnapshot s;
        s.usedPercent = c.used;
        s.fableUsedPercent = c.fable;
        const auto content = ProviderWidgetContent::build(entryWith(UsageProvider::claude, s, c.highlight), "en_US");
        const auto& weekly = content.metrics[0];
        if (c.included) {
            ASSERT_TRUE(weekly.includedProgress);
            EXPECT_NEAR(*weekly.includedProgress, *c.included, 1e-9);
        } else {
            EXPECT_FALSE(weekly.includedProgress);
        }
        // The tint is set whether or not there is an overlay, so a tint alone does not mean that a
        // share is drawn.
        EXPECT_EQ(weekly.includedTint, fableAccentColor());
        // The note depends only on Fable's figure being present, so it stays when the remaining
        // highlight drops the overlay.
        EXPECT_EQ(weekly.note.has_value(), c.fable.has_value());
    }
    UsageSnapshot s;
    s.fableUsedPercent = 46;
    // The note counts what is left, 100 − 46 = 54, even though the entry highlights what is used.
    EXPECT_EQ(ProviderWidgetContent::build(entryWith(UsageProvider::claude, s), "en_US").metrics[0].note,
              "Fable 54% LEFT");
}

// Lengths are in seconds: 14400 is 4 hours, 5400 is 90 minutes, 86400 is 24 hours, 604800 is 7
// days and 2592000 is 30 days. Five hours has a short title of its own, and unknown lengths fall
// back to fixed titles.
TEST_F(ProviderWidgetContentTest, kimiAndMuseCodeTitleTheirWindowsByLength) {
    struct TitleCase {
        std::optional<std::int64_t> shortSeconds;
        std::optional<std::int64_t> primarySeconds;
        std::string shortTitle;
        std::string primaryTitle;
    };
    for (const auto& c : std::vector<TitleCase>{{18000, 604800, "5 hour", "Weekly"},
                                                {14400, 2592000, "4-hour limit", "Monthly"},
                                                {5400, 86400, "90-minute limit", "24-hour limit"},
                                                {std::nullopt, std::nullopt, "Short-term quota", "Weekly"}}) {
        UsageSnapshot s;
        // Needed for the second metric to exist: without a session figure Kimi shows only its
        // weekly window, and reading index 1 would run past the end.
        s.sessionUsedPercent = 10;
        s.shortWindowSeconds = c.shortSeconds;
        s.primaryWindowSeconds = c.primarySeconds;
        const auto kimi = ProviderWidgetContent::build(entryWith(UsageProvider::kimi, s), "en_US");
        EXPECT_EQ(kimi.metrics[0].title, c.primaryTitle);
        EXPECT_EQ(kimi.metrics[1].title, c.shortTitle);
    }
    UsageSnapshot s;
    s.sessionUsedPercent = 10;
    s.shortWindowSeconds = 18000;
    // Muse Code names its short window by the label alone, even at five hours.
    EXPECT_EQ(ProviderWidgetContent::build(entryWith(UsageProvider::musecode, s), "en_US").metrics[1].title,
              "5-hour limit");
}

// The highlight picks the first number, and the total follows if known. With the remaining
// highlight and no remaining amount there is no note: it is not worked out as 10 − 3. Amounts
// round to two decimals, 7.126 to 7.13, with the locale's separators.
TEST_F(ProviderWidgetContentTest, qoderNotesFollowTheHighlightAndTheLocale) {
    struct NoteCase {
        std::optional<double> used;
        std::optional<double> remaining;
        std::optional<double> total;
        UsageDisplayPreference highlight;
        std::string locale;
        std::optional<std::string> note;
    };
    for (const auto& c :
         std::vector<NoteCase>{{1234.5, std::nullopt, 2000, UsageDisplayPreference::used, "en_US", "1,234.5 / 2,000"},
                               {1234.5, std::nullopt, 2000, UsageDisplayPreference::used, "de_DE", "1.234,5 / 2.000"},
                               {3, std::nullopt, std::nullopt, UsageDisplayPreference::used, "en_US", "3"},
                               {3, std::nullopt, 10, UsageDisplayPreference::remaining, "en_US", std::nullopt},
                               {3, 7.126, 10, UsageDisplayPreference::remaining, "en_US", "7.13 / 10"}}) {
        QoderUsage usage;
        // The quota takes the total before the remaining amount, the reverse of the order in
        // NoteCase.
        usage.quotas = {QoderQuota{QoderQuota::Kind::plan, c.used, c.total, c.remaining, std::nullopt}};
        UsageSnapshot s;
        s.qoderUsage = usage;
        EXPECT_EQ(
            ProviderWidgetContent::build(entryWith(UsageProvider::qoder, s, c.highlight), c.locale).metrics[0].note,
            c.note);
    }
}

// DeepSeek comes first because it has no metrics: any metric or reset credit in the result could
// only have come from the second item, Codex.
TEST_F(ProviderWidgetContentTest, onlyTheFirstItemCounts) {
    const UsageEntry entry = widgetDemoEntry({UsageProvider::deepseek, UsageProvider::codex}, kNow);
    const auto content = ProviderWidgetContent::build(entry, "en_US");
    EXPECT_TRUE(content.metrics.empty());
    EXPECT_FALSE(content.resetCredits);
    // The content still carries the whole entry, so the later items remain available from it.
    EXPECT_EQ(content.entry.items.size(), 2u);
    // To show a later item, an entry is made with that item alone; it then counts as the first,
    // and Codex's weekly window appears.
    const auto single = ProviderWidgetContent::singleItemEntry(entry, entry.items[1]);
    EXPECT_EQ(ProviderWidgetContent::build(single, "en_US").metrics[0].id, "weekly");
    // An entry without items must build too, giving no metrics.
    EXPECT_TRUE(ProviderWidgetContent::build(UsageEntry{}, "en_US").metrics.empty());
}

// Ids decide the pool and the slot within it. Gemini comes first even when its window arrives
// last, and a pool with a single window leaves the other slot empty.
TEST_F(ProviderWidgetContentTest, antigravityPoolsGroupWindowsByFamily) {
    const auto m = [](const char* id) { return WidgetMetric{id, id, 1, {}, {}, {}, {}}; };
    auto pools = AntigravityWidgetPool::makePools({m("3p-weekly"), m("gemini-5h")});
    ASSERT_EQ(pools.size(), 2u);
    EXPECT_EQ(pools[0].name, "Gemini");
    EXPECT_TRUE(pools[0].session && !pools[0].weekly);
    EXPECT_EQ(pools[1].name, "Claude");
    EXPECT_TRUE(!pools[1].session && pools[1].weekly);
    EXPECT_TRUE(AntigravityWidgetPool::makePools({}).empty());
    // An id of neither family is dropped and opens no pool of its own.
    pools = AntigravityWidgetPool::makePools({m("3p-5h"), m("other"), m("3p-weekly")});
    ASSERT_EQ(pools.size(), 1u);
    ASSERT_EQ(pools[0].metrics().size(), 2u);
    EXPECT_EQ(pools[0].metrics()[0].id, "3p-5h");
    EXPECT_EQ(pools[0].metrics()[1].id, "3p-weekly");
    // Two windows with the same id compete for one slot: the first keeps it, so the 5 set here
    // must survive.
    auto first = m("gemini-5h");
    first.usedPercent = 5;
    pools = AntigravityWidgetPool::makePools({first, m("gemini-5h")});
    EXPECT_EQ(pools[0].session->usedPercent, 5);
}

TEST(UsageWidgetPaletteTest, palettesAndTints) {
    using S = WidgetRenderColorScheme;
    EXPECT_EQ(UsageWidgetPalette::kimi(S::light).track, UsageWidgetPalette::standard(S::light).track);
    // Kimi shares the standard track only in light mode; in dark mode its track is slightly
    // fainter, 0.16 against 0.18.
    EXPECT_DOUBLE_EQ(UsageWidgetPalette::kimi(S::dark).track.alpha, 0.16);
    EXPECT_DOUBLE_EQ(UsageWidgetPalette::standard(S::dark).track.alpha, 0.18);
    const auto claudeDark = UsageWidgetPalette::claude(S::dark);
    EXPECT_DOUBLE_EQ(claudeDark.secondary.alpha, 0.78);
    // The secondary colour has the foreground's red and differs in its opacity.
    EXPECT_DOUBLE_EQ(claudeDark.secondary.red, claudeDark.foreground.red);
    // Red stands in for brightness here: a dark tint on a light background, a light tint on a dark
    // one.
    EXPECT_LT(widgetTint(UsageProvider::opencodego, S::light).red, 0.5);
    EXPECT_GT(widgetTint(UsageProvider::musecode, S::dark).red, 0.5);
    // Qoder's tint has six tenths of Command Code's opacity. The product is a rounded
    // floating-point value, hence the tolerance.
    EXPECT_NEAR(widgetTint(UsageProvider::qoder, S::light).alpha,
                widgetTint(UsageProvider::commandcode, S::light).alpha * 0.6, 1e-9);
    EXPECT_EQ(iconAssetName(UsageProvider::claude), "AnthropicIcon");
}

}  // namespace
}  // namespace tallimo
