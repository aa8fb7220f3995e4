/*
 * Pins how a connection, its usage snapshot and the metric selections become the label's content:
 * its form, its metric entries or single value, and its spoken text. The later tests feed plain
 * sizes to imageGeometry and ready-made entries to mostUrgentEntry, so they need no connection.
 * Inputs are built by inputFor, and a test sets the selection it cares about before asking for the
 * content.
 */
#include "core/app/presentation/StatusItemLabelLayout.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Display = UsageDisplayPreference;
using Form = StatusItemLabelForm;

// The provider is passed as raw text rather than as an enum value, so a test can also name a
// service the program does not know, such as "someservice". The id is random and no expectation
// depends on it.
AccountConnectionRecord connection(std::string providerRaw, std::string name) {
    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = std::move(providerRaw);
    record.name = std::move(name);
    return record;
}

// The locale is fixed so that expected texts such as "$12.50" do not follow the machine's
// settings. Metric selections keep their defaults unless the test replaces them.
StatusItemLabelInput inputFor(std::string providerRaw, std::string name, ConnectionUsageSnapshot snapshot,
                              Display display = Display::remaining) {
    StatusItemLabelInput input;
    input.connection = connection(std::move(providerRaw), std::move(name));
    input.snapshot = std::move(snapshot);
    input.display = display;
    input.locale = "en_US";
    return input;
}

class StatusItemLabelLayoutTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the environment exists before the body
    // runs and goes away after it.
    testing::TestEnvironment environment_;
};

TEST_F(StatusItemLabelLayoutTest, WithoutAConnectionTheApplicationMarkSpeaksTheAppName) {
    StatusItemLabelInput input;
    const auto content = StatusItemLabelLayout::content(input);
    EXPECT_EQ(content.form, Form::applicationIcon);
    EXPECT_EQ(content.provider, std::nullopt);
    EXPECT_EQ(content.accessibilityText, "Tallimo");
}

TEST_F(StatusItemLabelLayoutTest, ClaudeShowsTheChosenMetricsInSelectionOrder) {
    ConnectionUsageSnapshot snapshot;
    snapshot.sessionUsedPercent = 12.6;
    snapshot.weeklyUsedPercent = 30;
    // 12.6 used leaves 87.4, so the same snapshot reads "87%" as remaining and "13%" as used.
    for (const auto& [display, session, weekly, word] :
         {std::tuple{Display::remaining, "87%", "70%", "Remaining"}, std::tuple{Display::used, "13%", "30%", "Used"}}) {
        auto input = inputFor("claude", "Work", snapshot, display);
        input.claudeMetrics =
            MenuBarMetricSelection<ClaudeMenuBarMetric>({ClaudeMenuBarMetric::session, ClaudeMenuBarMetric::weekly});
        const auto content = StatusItemLabelLayout::content(input);
        EXPECT_EQ(content.form, Form::renderedImage);
        // Stops the test here on a wrong count, since indexing the entries below would otherwise
        // run past the end.
        ASSERT_EQ(content.entries.size(), 2U);
        // The last field stays the used percentage, 12.6, in both display modes; only the text
        // follows the preference. mostUrgentEntry compares that field, so its choice does not
        // depend on the display.
        EXPECT_EQ(content.entries[0], (StatusItemMetricEntry{"Session", session, 12.6}));
        EXPECT_EQ(content.entries[1], (StatusItemMetricEntry{"Weekly", weekly, 30}));
        EXPECT_EQ(content.accessibilityText,
                  std::string("Work, Session ") + session + ", Weekly " + weekly + ", " + word);
    }
}

TEST_F(StatusItemLabelLayoutTest, AnEmptySelectionLeavesTheMarkAloneAndTheNameAsDescription) {
    auto input = inputFor("claude", "Work", {});
    // An empty selection is not the same as having no connection: the form stays renderedImage,
    // and the spoken text is the name with no trailing display word.
    input.claudeMetrics = MenuBarMetricSelection<ClaudeMenuBarMetric>(std::vector<ClaudeMenuBarMetric>{});
    const auto content = StatusItemLabelLayout::content(input);
    EXPECT_EQ(content.form, Form::renderedImage);
    EXPECT_TRUE(content.entries.empty());
    EXPECT_EQ(content.accessibilityText, "Work");
}

TEST_F(StatusItemLabelLayoutTest, ValueTextsRoundHalvesAwayAndNeverGoBelowZeroRemaining) {
    struct Case {
        std::optional<double> used;
        Display display;
        const char* text;
    };
    // Used values are not capped, so 120 stays "120%", while the remaining -20 becomes "0%". A
    // used value of -3 gives "100%" remaining, not "103%". With 42.5 both sides round up, to 43
    // and 58, so the two texts need not add up to 100.
    for (const auto& c :
         {Case{120, Display::remaining, "0%"}, Case{120, Display::used, "120%"}, Case{42.5, Display::used, "43%"},
          Case{42.5, Display::remaining, "58%"}, Case{std::nullopt, Display::used, "\u2014"},
          Case{std::nullopt, Display::remaining, "\u2014"}, Case{-3, Display::remaining, "100%"}}) {
        // The -1 only labels a missing value in the failure message; no case uses it as input.
        EXPECT_EQ(StatusItemLabelLayout::valueText(c.used, c.display), c.text) << (c.used ? *c.used : -1);
    }
}

TEST_F(StatusItemLabelLayoutTest, EachServiceTakesItsTitlesAndPercentsFromItsOwnSelection) {
    ConnectionUsageSnapshot cursor;
    cursor.botUsedPercent = 25;
    auto cursorInput = inputFor("cursor", "Cursor", cursor);
    cursorInput.cursorMetrics = MenuBarMetricSelection<CursorMenuBarMetric>({CursorMenuBarMetric::grokBot});
    EXPECT_EQ(StatusItemLabelLayout::metricEntries(cursorInput),
              (std::vector<StatusItemMetricEntry>{{"Bot", "75%", 25}}));

    // A chosen metric without a value stays, with a dash.
    ConnectionUsageSnapshot kimi;
    kimi.weeklyUsedPercent = 10;
    auto kimiInput = inputFor("kimi", "Kimi", kimi);
    kimiInput.windowMetrics =
        MenuBarMetricSelection<WindowMenuBarMetric>({WindowMenuBarMetric::weekly, WindowMenuBarMetric::monthly});
    EXPECT_EQ(StatusItemLabelLayout::metricEntries(kimiInput),
              (std::vector<StatusItemMetricEntry>{{"Weekly", "90%", 10}, {"Monthly", "\u2014", std::nullopt}}));

    // The Claude selection does not leak into another service.
    auto codexInput = inputFor("codex", "Codex", kimi);
    // Both selections are set, yet only the window one may count for codex. Reading the Claude one
    // as well would add a second entry to the expected single "Weekly".
    codexInput.claudeMetrics = MenuBarMetricSelection<ClaudeMenuBarMetric>({ClaudeMenuBarMetric::fable});
    codexInput.windowMetrics = MenuBarMetricSelection<WindowMenuBarMetric>({WindowMenuBarMetric::weekly});
    EXPECT_EQ(StatusItemLabelLayout::metricEntries(codexInput),
              (std::vector<StatusItemMetricEntry>{{"Weekly", "90%", 10}}));
}

TEST_F(StatusItemLabelLayoutTest, SingleValueServicesShowOneTextAndDescribeIt) {
    ConnectionUsageSnapshot withBalance;
    // The label shows the first amount, 12.5, padded to two decimals. The optionals are
    // dereferenced unchecked, so these literals have to parse.
    withBalance.deepSeekBalance = DeepSeekBalance{"USD", *Decimal::fromPlainText("12.5"), *Decimal::fromPlainText("7"),
                                                  *Decimal::fromPlainText("5.5"), true};
    ConnectionUsageSnapshot grok;
    grok.usedPercent = 30;
    struct Case {
        const char* provider;
        ConnectionUsageSnapshot snapshot;
        Form form;
        const char* value;
        const char* spoken;
    };
    // A balance is spoken with a title and no "Remaining", because the display preference applies
    // to percentages. A missing value keeps the form and shows a dash. For the unknown service
    // singleValue is empty, while the spoken text still carries 70%, from 30 used.
    for (const auto& c : {
             Case{"deepseek", withBalance, Form::iconAndText, "$12.50", "Acct, Total balance, $12.50"},
             Case{"deepseek", {}, Form::iconAndText, "\u2014", "Acct, Total balance, \u2014"},
             Case{"grok", grok, Form::iconAndText, "70%", "Acct, 70%, Remaining"},
             Case{"qoder", {}, Form::iconAndText, "\u2014", "Acct, \u2014, Remaining"},
             // An unknown service shows the application mark but is still described.
             Case{"someservice", grok, Form::applicationIcon, "", "Acct, 70%, Remaining"},
         }) {
        const auto content = StatusItemLabelLayout::content(inputFor(c.provider, "Acct", c.snapshot));
        EXPECT_EQ(content.form, c.form) << c.provider;
        EXPECT_EQ(content.singleValue, c.value) << c.provider;
        EXPECT_EQ(content.accessibilityText, c.spoken) << c.provider;
    }
}

TEST_F(StatusItemLabelLayoutTest, TheWideImageKeepsItsValueColumnForEveryThreeDigitValue) {
    const StatusItemExtent icon{16, 16};
    const StatusItemExtent hundred{24.3, 11};
    // Two rows: titles in a column, values right-aligned in a column as wide as "100%".
    auto two = StatusItemLabelLayout::imageGeometry(icon, {{30.2, 11}, {36.7, 11}}, {{15.1, 11}, {20, 11}}, hundred);
    // Text starts after the 16-point icon and a gap of 4. The widest title, 36.7, rounds up to 37
    // plus a gap of 6, and the value column is 24.3 rounded up to 25, although the widest value
    // here is only 20. The width therefore stays 88 when a value grows to three digits. Two rows
    // of 11 make 22, which puts the icon at (22 - 16) / 2 = 3.
    EXPECT_TRUE(two.drawsTitles);
    EXPECT_DOUBLE_EQ(two.textStart, 20);
    EXPECT_DOUBLE_EQ(two.titleColumn, 37 + 6);
    EXPECT_DOUBLE_EQ(two.valueColumn, 25);
    EXPECT_DOUBLE_EQ(two.width, 20 + 43 + 25);
    EXPECT_DOUBLE_EQ(two.iconY, 3);
    ASSERT_EQ(two.valueOrigins.size(), 2U);
    EXPECT_EQ(two.titleOrigins[0], (StatusItemImageGeometry::Origin{20, 0}));
    EXPECT_EQ(two.titleOrigins[1], (StatusItemImageGeometry::Origin{20, 11}));
    // Each value ends at the right edge: its x is the full width less its own unrounded width.
    EXPECT_EQ(two.valueOrigins[0], (StatusItemImageGeometry::Origin{88 - 15.1, 0}));
    EXPECT_EQ(two.valueOrigins[1], (StatusItemImageGeometry::Origin{88 - 20, 11}));

    // One row: no titles, exactly as wide as the value needs, vertically centred.
    auto one = StatusItemLabelLayout::imageGeometry(icon, {}, {{20.2, 16}}, {31, 16});
    EXPECT_FALSE(one.drawsTitles);
    // The "100%" width of 31 is not reserved here: 20.2 rounds up to 21, so this image does change
    // width with its value.
    EXPECT_DOUBLE_EQ(one.width, 16 + 4 + 21);
    EXPECT_EQ(one.valueOrigins[0], (StatusItemImageGeometry::Origin{41 - 20.2, 3}));

    // No metric: the mark alone.
    EXPECT_DOUBLE_EQ(StatusItemLabelLayout::imageGeometry(icon, {}, {}, hundred).width, 16);
    EXPECT_DOUBLE_EQ(StatusItemLabelLayout::fontSize(1), 13);
    EXPECT_DOUBLE_EQ(StatusItemLabelLayout::fontSize(2), 9);
}

TEST_F(StatusItemLabelLayoutTest, SquareSlotsShowTheMetricWithTheLeastLeft) {
    // Near-square counts as square: 30 by 24 passes, while 88 by 22, the size of the two-row image
    // above, does not. An empty slot counts as square too.
    EXPECT_TRUE(StatusItemLabelLayout::isSquareSlot(22, 22));
    EXPECT_TRUE(StatusItemLabelLayout::isSquareSlot(0, 0));
    EXPECT_TRUE(StatusItemLabelLayout::isSquareSlot(30, 24));
    EXPECT_FALSE(StatusItemLabelLayout::isSquareSlot(88, 22));

    using Entries = std::vector<StatusItemMetricEntry>;
    // The result is an index into the entries, and is empty only when there are none, so it must
    // be checked before use. The highest used percentage wins, 70 over 13, and a known value beats
    // a missing one. Ties and all-missing lists fall to the first entry.
    EXPECT_EQ(StatusItemLabelLayout::mostUrgentEntry({}), std::nullopt);
    EXPECT_EQ(StatusItemLabelLayout::mostUrgentEntry(Entries{{"S", "87%", 13}, {"W", "30%", 70}}), 1U);
    EXPECT_EQ(StatusItemLabelLayout::mostUrgentEntry(Entries{{"S", "—", std::nullopt}, {"W", "30%", 70}}), 1U);
    EXPECT_EQ(StatusItemLabelLayout::mostUrgentEntry(Entries{{"S", "50%", 50}, {"W", "50%", 50}}), 0U);
    EXPECT_EQ(StatusItemLabelLayout::mostUrgentEntry(Entries{{"S", "—", std::nullopt}, {"W", "—", std::nullopt}}), 0U);
}

}  // namespace
}  // namespace tallimo
