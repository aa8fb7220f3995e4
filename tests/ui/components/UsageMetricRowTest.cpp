// The metric row and the Qoder bars built from it: what they show, in which colour, and how they
// follow the minute tick and the display choice.
#include <QCoreApplication>
#include <QLabel>

#include <filesystem>

#include "tests/ui/components/ComponentsFixture.h"
#include "ui/components/QoderUsageBars.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/StatusColors.h"
#include "ui/components/UsageMetricRow.h"

namespace tallimo {
namespace {

using testing::ComponentsTest;

// Finds the label by object name and dereferences it at once, so a renamed child crashes the test
// instead of failing an expectation.
QString text(const QWidget& row, const char* name) { return row.findChild<QLabel*>(name)->text(); }
// Asks isHidden() and not isVisible(): most rows here are never shown themselves, and a child of
// an unshown parent is not visible even when the row wants it on.
bool shown(const QWidget& row, const char* name) { return !row.findChild<QWidget*>(name)->isHidden(); }

// The base fixture supplies the clock, the desktop appearance, env() and makeHost() used below.
class UsageMetricRowTest : public ComponentsTest {};

TEST_F(UsageMetricRowTest, MeterColourTurnsOrangeAtEightyAndRedAtNinetyFive) {
    const ThemeAppearance light{};
    const QColor tint(10, 20, 30);
    struct Case {
        std::optional<double> percent;
        std::optional<QColor> tint;
        QColor expected;
    };
    // Both limits are inclusive: 79.9 keeps the tint, 80 is already orange and 95 red. Without a
    // percent there is no level, so the tint stays; without a tint the provider's own colour is
    // used.
    const Case cases[] = {
        {79.9, tint, tint},
        {80, tint, StatusColors::systemOrange(light)},
        {95, tint, StatusColors::systemRed(light)},
        {std::nullopt, tint, tint},
        {10, std::nullopt, StatusColors::serviceTint(UsageProvider::claude, light)},
    };
    for (const auto& c : cases) {
        UsageMetricRowValues values{"Weekly", c.percent, {}, {}, UsageProvider::claude, c.tint};
        EXPECT_EQ(UsageMetricRow::meterColor(values, light), c.expected);
    }
    EXPECT_EQ(UsageMetricRow::trackOpacity(UsageProvider::grok), 0.1);
    EXPECT_EQ(UsageMetricRow::trackOpacity(UsageProvider::codex), 0.2);
}

TEST_F(UsageMetricRowTest, ShowsValueMeterAndLinesAsTheFigureHasThem) {
    const Date now = clock_.now();
    // The percent is the share used, 96, and the row displays what remains: 100 - 96 = 4%. The
    // colour still follows the 96, which is past the red limit. The reset is 90 seconds away and
    // rounds up to 2m.
    UsageMetricRow row(env(), UsageMetricRowValues{"Weekly",
                                                   96,
                                                   now.adding(90),
                                                   {},
                                                   UsageProvider::codex,
                                                   {},
                                                   UsageMeterStyle::segmented,
                                                   UsageDisplayPreference::remaining});
    EXPECT_EQ(text(row, "title"), "Weekly");
    EXPECT_EQ(text(row, "caption"), "Left");
    EXPECT_EQ(text(row, "value"), "4%");
    // The level's text colour (the meter's bright red would fall under 4.5:1 as text).
    EXPECT_EQ(row.findChild<QLabel*>("value")->palette().color(QPalette::WindowText),
              Theme::color(ThemeColor::dangerText, ThemeAppearance{}));
    EXPECT_TRUE(shown(row, "resetLine"));
    EXPECT_EQ(text(row, "resetText"), "2m");
    EXPECT_TRUE(shown(row, "meter"));
    EXPECT_FALSE(shown(row, "amount"));

    // The same row is refilled to prove that parts shown before are hidden again. With no percent
    // the amount moves into the value's place, and caption and meter go.
    row.setValues(UsageMetricRowValues{"Balance", {}, now.adding(90), "$12.40", UsageProvider::deepseek});
    EXPECT_EQ(text(row, "value"), "$12.40");
    EXPECT_FALSE(shown(row, "caption"));
    EXPECT_FALSE(shown(row, "meter"));
    EXPECT_FALSE(shown(row, "resetLine"));  // no percent, no reset line

    // With neither percent nor amount the value is a dash, but the meter stays, empty at 0, unlike
    // the balance case above.
    row.setValues(UsageMetricRowValues{"Nothing", {}, {}, {}, UsageProvider::kimi, {}, UsageMeterStyle::solid});
    EXPECT_EQ(text(row, "value"), "\u2014");
    EXPECT_TRUE(shown(row, "meter"));
    EXPECT_EQ(row.findChild<UsageMeterBar*>("meter")->fraction(), 0);
    EXPECT_EQ(row.findChild<UsageMeterBar*>("meter")->meterStyle(), UsageMeterStyle::solid);

    // With both figures the percent is the value and the amount gets its own label. No display is
    // set on the row, so 40 is shown by the environment's choice.
    row.setValues(UsageMetricRowValues{"Plan", 40, {}, "739.5 / 2,000", UsageProvider::qoder});
    EXPECT_EQ(text(row, "value"), "40%");
    EXPECT_TRUE(shown(row, "amount"));
    EXPECT_EQ(text(row, "amount"), "739.5 / 2,000");
    // 40 is below the first limit, so the warning colour from the 96 must not linger on the reused
    // label.
    EXPECT_EQ(row.findChild<QLabel*>("value")->palette().color(QPalette::WindowText),
              env().color(ThemeColor::primaryText));
}

TEST_F(UsageMetricRowTest, CountdownFollowsTheSharedMinuteTick) {
    // 90 seconds round up to 2m. After advancing 60 seconds, 30 are left and round up to 1m, but
    // the text is only recomputed when the tick is polled.
    UsageMetricRow row(env(), UsageMetricRowValues{"Session", 10, clock_.now().adding(90), {}, UsageProvider::claude});
    EXPECT_EQ(text(row, "resetText"), "2m");
    clock_.advance(60);
    EXPECT_EQ(text(row, "resetText"), "2m");  // nothing changes until the tick
    env().minuteTick->poll();
    EXPECT_EQ(text(row, "resetText"), "1m");
}

TEST_F(UsageMetricRowTest, FollowsTheDisplayChoiceWhenTheRowHasNoneOfItsOwn) {
    // The process id in the name keeps test programs running at the same time from sharing one
    // store.
    const auto folder = std::filesystem::temp_directory_path() / ("tallimo-row-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto shared = PreferencesSuite::open((folder / "shared.sqlite").string());
    // The host is rebuilt around this store before the row exists, because the row takes its
    // environment from env() when it is made.
    makeHost(false, false, shared, std::nullopt);
    UsageMetricRow row(env(), UsageMetricRowValues{"Weekly", 30, {}, {}, UsageProvider::codex});
    EXPECT_EQ(text(row, "value"), "70%");  // "remaining" when nothing is stored
    shared->setString(kUsageDisplayPreferenceKey, "used");
    // The stored change gets a turn of the event loop before the row is read. The percent stays 30
    // throughout; only its reading flips, from 100 - 30 = 70 remaining to 30 used.
    QCoreApplication::processEvents();
    EXPECT_EQ(text(row, "caption"), "Used");
    EXPECT_EQ(text(row, "value"), "30%");
    std::filesystem::remove_all(folder);
}

TEST_F(UsageMetricRowTest, RecoloursWhenTheAppearanceChanges) {
    UsageMetricRow row(env(), UsageMetricRowValues{"Weekly", 30, {}, {}, UsageProvider::codex});
    // Copied before the switch; the same label is read again afterwards, so the row has to
    // recolour in place without new values.
    const QColor light = row.findChild<QLabel*>("title")->palette().color(QPalette::WindowText);
    desktop_->set(DesktopAppearance{DesktopColorScheme::dark, false, false});
    const QColor dark = row.findChild<QLabel*>("title")->palette().color(QPalette::WindowText);
    EXPECT_EQ(light, Theme::color(ThemeColor::secondaryText, {false, false}));
    EXPECT_EQ(dark, Theme::color(ThemeColor::secondaryText, {true, false}));
}

TEST_F(UsageMetricRowTest, SolidMeterSlidesAndTheFigureRollsToANewValueUnlessMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        // Each pass needs a new host, since reduced motion is part of the appearance the host is
        // made with.
        makeHost(false, reduced);
        UsageMetricRow row(
            env(), UsageMetricRowValues{"Requests", 20, {}, {}, UsageProvider::cursor, {}, UsageMeterStyle::solid});
        row.resize(300, 40);
        row.show();
        QCoreApplication::processEvents();  // the display exposes the window: the row is seen
        auto* meter = row.findChild<UsageMeterBar*>("meter");
        // The first value is drawn in place, with no slide up from zero.
        EXPECT_DOUBLE_EQ(meter->drawnFraction(), 0.2);
        row.setValues(UsageMetricRowValues{"Requests", 70, {}, {}, UsageProvider::cursor, {}, UsageMeterStyle::solid});
        // fraction() is the target and changes at once; drawnFraction() is what is painted and may
        // lag behind it.
        EXPECT_DOUBLE_EQ(meter->fraction(), 0.7);
        // The figure rolls to its new value alongside, and with reduced motion it simply changes.
        auto* value = row.findChild<RollingNumberLabel*>("value");
        // The label's text is already the final one while the digits are still rolling, so readers
        // of text() do not see values in between.
        EXPECT_EQ(value->text(), "70%");
        EXPECT_EQ(value->isRolling(), !reduced);
        if (reduced) {
            EXPECT_DOUBLE_EQ(meter->drawnFraction(), 0.7);
        } else {
            EXPECT_LT(meter->drawnFraction(), 0.7);  // on its way
        }
    }
}

TEST_F(UsageMetricRowTest, QoderBarsHoldOneRowPerQuotaOrTheSummary) {
    // No usage at all still gives one row, the credits summary with a dash, so the bars are not
    // left blank.
    QoderUsageBars none(env(), std::nullopt, UsageDisplayPreference::used, Qt::gray, UsageMeterStyle::segmented);
    ASSERT_EQ(none.rows().size(), 1u);
    EXPECT_EQ(text(*none.rows()[0], "title"), "Credits");
    EXPECT_EQ(text(*none.rows()[0], "value"), "\u2014");

    QoderUsage usage;
    // The plan has used 1260.5 of 2000, leaving 739.5, and reports 63 percent. The organization
    // has an amount but no percent, and none is worked out from 50 of 1000.
    usage.quotas = {QoderQuota{QoderQuota::Kind::plan, 1260.5, 2000, 739.5, 63},
                    QoderQuota{QoderQuota::Kind::organization, 50, 1000, 950, std::nullopt}};
    // The same bars are updated from the summary row to one row per quota. Showing what remains
    // gives 100 - 63 = 37% and the remaining 739.5 as the amount.
    none.setUsage(usage, UsageDisplayPreference::remaining);
    ASSERT_EQ(none.rows().size(), 2u);
    EXPECT_EQ(none.rows()[0]->objectName(), "plan");
    EXPECT_EQ(text(*none.rows()[0], "value"), "37%");
    EXPECT_EQ(text(*none.rows()[0], "amount"), "739.5 / 2,000");
    EXPECT_EQ(text(*none.rows()[1], "value"), "950 / 1,000");  // no percent: the amount is the value
    EXPECT_FALSE(shown(*none.rows()[1], "meter"));
}

}  // namespace
}  // namespace tallimo
