// The habits section over the demo profile: the busiest weekday and the biggest day with their
// figures, and the seven weekday bars from Monday to Sunday in the page's language.
#include "ui/tokens/TokensHabitsSection.h"

#include "tests/ui/tokens/TokensPageSectionFixture.h"
#include "ui/components/TokensColors.h"

namespace tallimo {
namespace {

using TokensHabitsSectionTest = testing::TokensPageSectionTest;

TEST_F(TokensHabitsSectionTest, TheDemoProfileShowsItsBusiestWeekdayBiggestDayAndWeekdayBars) {
    const auto profile = demoProfile();
    const auto derived = derivedOf(profile);
    ASSERT_TRUE(derived.habits);
    TokensHabitsSection section(env(), *derived.habits);
    const auto& figures = section.figures();
    EXPECT_EQ(texts(section, "sectionTitle"), QStringList{"Habits"});
    EXPECT_EQ(texts(section, "habitsRange"), QStringList{"Latest 12 months"});
    EXPECT_EQ(texts(section, "habitTitle"), (QStringList{"Most productive day", "Biggest day"}));
    EXPECT_EQ(texts(section, "habitDetail"),
              (QStringList{QString::fromStdString(figures.topDetail),
                           TokensColors::dayTitle(derived.habits->biggestDay.date, "en_US") +
                               QStringLiteral(" \u00B7 ") + QString::fromStdString(figures.biggestCost)}));
    const auto values = texts(section, "habitValue");
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0], TokensHabitsSection::weekdayName(derived.habits->topWeekday, "en_US"));
    EXPECT_EQ(values[1], QString::fromStdString(figures.biggestValue));
    EXPECT_TRUE(values[1].endsWith(QStringLiteral(" tokens")));

    QStringList names, counts;
    for (auto* bar : section.findChildren<QWidget*>(QStringLiteral("weekdayBar"))) {
        names << bar->accessibleName();
        counts << bar->accessibleDescription();
    }
    EXPECT_EQ(names, (QStringList{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}));
    EXPECT_EQ(texts(section, "weekdayLabel"), (QStringList{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
    EXPECT_EQ(texts(section, "weekdayCount"), counts);
    for (const auto& count : counts) EXPECT_FALSE(count.isEmpty());
}

// The section's words ("Most productive day", "Tokens by weekday") have no German translation, so
// under German its weekday names stay English with them, Monday first.
TEST_F(TokensHabitsSectionTest, WeekdayNamesFollowThePagesLanguageAndKeepMondayFirst) {
    TokensHabits habits;
    habits.weekdayTokens = {5, 1, 1, 1, 1, 1, 1};
    habits.topWeekday = 0;
    habits.biggestDay = TokensProfile::Day::empty("2025-03-09");
    habits.biggestDay.totals.tokens = 5;
    ViewEnvironment german = env();
    german.locale = "de_DE";
    TokensHabitsSection section(german, habits);
    EXPECT_EQ(texts(section, "habitValue").value(0), QStringLiteral("Sunday"));
    EXPECT_EQ(texts(section, "weekdayLabel"), (QStringList{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
    // Only the busiest weekday's count and label are drawn in the primary colour.
    const auto countLabels = section.findChildren<QLabel*>(QStringLiteral("weekdayCount"));
    EXPECT_EQ(countLabels.last()->palette().color(QPalette::WindowText), env().color(ThemeColor::primaryText));
    EXPECT_EQ(countLabels.first()->palette().color(QPalette::WindowText), env().color(ThemeColor::secondaryText));
    // Bars stand on the bottom of their 88-point area: Sunday's full height and solid, Monday's a
    // faint stub, so only the busiest weekday reads at full strength.
    section.resize(700, section.sizeHint().height());
    section.show();
    QCoreApplication::processEvents();
    const auto areas = section.findChildren<QWidget*>(QStringLiteral("weekdayBarArea"));
    ASSERT_EQ(areas.size(), 7);
    const QColor accent = TokensColors::accent(env().theme());
    const QImage sunday = render(*areas.last());
    const QImage monday = render(*areas.first());
    ASSERT_EQ(sunday.height(), 88);
    const int middle = sunday.width() / 2;
    EXPECT_TRUE(testing::near(sunday.pixelColor(middle, 2), accent));
    EXPECT_EQ(sunday.pixelColor(middle - 20, 44).alpha(), 0);  // at most 30 points wide
    EXPECT_EQ(monday.pixelColor(middle, 40).alpha(), 0);
    EXPECT_NEAR(monday.pixelColor(middle, 86).alphaF(), 0.28, 0.02);

    EXPECT_EQ(TokensHabitsSection::weekdayName(7, "en_US"), QString());
    EXPECT_EQ(TokensHabitsSection::weekdayName(-1, "en_US"), QString());
}

}  // namespace
}  // namespace tallimo
