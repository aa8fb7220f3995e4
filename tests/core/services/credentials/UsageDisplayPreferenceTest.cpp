/*
 * Tests how a usage percentage becomes a meter fill and a displayed figure, and how the display
 * choice and the app theme are stored as preferences. The two calculations are checked with tables
 * that include missing, non-finite and out-of-range input. The storage tests write raw strings
 * into a preference suite and read them back through the typed functions, then make the suite
 * unopenable to check the fallback. The display choice lives in the shared suite and the theme in
 * the standard one.
 */
#include "core/services/credentials/UsageDisplayPreference.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/platform/Preferences.h"
#include "core/services/credentials/AppTheme.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// One input with the expected fill for both display choices.
struct FractionCase {
    std::optional<double> percent;
    double used;
    double remaining;
};

// The fill is percent / 100 or its complement, held between 0 and 1: 120 gives 1 used and 0
// remaining, -5 gives 0 and 1. A missing or NaN percentage gives 0 for both choices, so an unknown
// value does not look like a full remaining meter.
TEST(MeterFraction, FillsByTheChosenShareWithinZeroAndOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FractionCase cases[] = {
        {30, 0.3, 0.7}, {0, 0, 1},
        {100, 1, 0},    {120, 1, 0},
        {-5, 0, 1},     {std::nullopt, 0, 0},
        {nan, 0, 0},    {std::numeric_limits<double>::infinity(), 1, 0},
    };
    for (const auto& c : cases) {
        const auto label = c.percent ? std::to_string(*c.percent) : std::string("none");
        EXPECT_DOUBLE_EQ(meterFraction(UsageDisplayPreference::used, c.percent), c.used) << label;
        EXPECT_DOUBLE_EQ(meterFraction(UsageDisplayPreference::remaining, c.percent), c.remaining) << label;
    }
}

// The one rule every surface shows: the panel, the cards, the tray label and the widgets all call
// shownPercent (the widget through WidgetMetricValue, whose own test holds it to this table).
TEST(ShownPercent, UsedAsReportedRemainingWithinZeroAndHundred) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The used figure has no upper limit, so 130 stays 130, but -5 is raised to 0. The remaining
    // figure is limited on both sides: 130 used leaves 0, and -5 used leaves 100, not 105.
    const struct {
        double usedPercent;
        double used;
        double remaining;
    } cases[] = {
        {30, 30, 70}, {0, 0, 100}, {100, 100, 0}, {130, 130, 0}, {-5, 0, 100}, {nan, 0, 0}, {99.5, 99.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usedPercent);
        EXPECT_DOUBLE_EQ(shownPercent(UsageDisplayPreference::used, c.usedPercent), c.used);
        EXPECT_DOUBLE_EQ(shownPercent(UsageDisplayPreference::remaining, c.usedPercent), c.remaining);
        // The meter agrees with the figure beside it.
        EXPECT_DOUBLE_EQ(meterFraction(UsageDisplayPreference::remaining, c.usedPercent), c.remaining / 100);
    }
}

struct StoredCase {
    const char* name;
    std::optional<std::string> stored;
    UsageDisplayPreference display;
};

// The match is exact and case-sensitive, so "Used" counts as unknown and falls back to remaining.
TEST(UsageDisplayPreferenceStorage, ReadsOnlyTheExactRawValuesElseRemaining) {
    testing::TestEnvironment env;
    const StoredCase cases[] = {
        {"absent", std::nullopt, UsageDisplayPreference::remaining},
        {"used", "used", UsageDisplayPreference::used},
        {"remaining", "remaining", UsageDisplayPreference::remaining},
        {"capital U", "Used", UsageDisplayPreference::remaining},
        {"unknown", "both", UsageDisplayPreference::remaining},
    };
    for (const auto& c : cases) {
        auto suite = PreferencesSuite::shared();
        ASSERT_TRUE(suite);
        // Each round sets or removes the key itself, so no case depends on what the one before it
        // left behind.
        if (c.stored)
            suite->setString("widgetUsageDisplay", *c.stored);
        else
            suite->remove("widgetUsageDisplay");
        // The temporary from shared() lasts until the end of the full expression, so the pointer
        // taken from it stays valid during the call.
        EXPECT_EQ(storedUsageDisplayPreference(PreferencesSuite::shared().get()), c.display) << c.name;
    }

    storeUsageDisplayPreference(PreferencesSuite::shared().get(), UsageDisplayPreference::used);
    EXPECT_EQ(PreferencesSuite::shared()->string("widgetUsageDisplay"), "used");
    // The second flag affects the shared suite, the first the standard one. While the suite cannot
    // be opened, the default is returned even though "used" is stored.
    PreferencesSuite::simulateUnopenableForTesting(false, true);
    EXPECT_EQ(storedUsageDisplayPreference(PreferencesSuite::shared().get()), UsageDisplayPreference::remaining);
    PreferencesSuite::simulateUnopenableForTesting(false, false);
    // The stored choice was only out of reach; it is returned again once the suite opens.
    EXPECT_EQ(storedUsageDisplayPreference(PreferencesSuite::shared().get()), UsageDisplayPreference::used);
}

TEST(AppThemeStorage, ReadsTheStandardPreferenceWithSystemAsDefault) {
    testing::TestEnvironment env;
    // An empty string and the capitalised "Dark" are not accepted as themes and give the same
    // result as no entry at all.
    const std::pair<std::optional<std::string>, AppTheme> cases[] = {
        {std::nullopt, AppTheme::system}, {"light", AppTheme::light}, {"dark", AppTheme::dark},
        {"system", AppTheme::system},     {"Dark", AppTheme::system}, {"", AppTheme::system},
    };
    for (const auto& [stored, theme] : cases) {
        auto suite = PreferencesSuite::standard();
        ASSERT_TRUE(suite);
        if (stored)
            suite->setString("appTheme", *stored);
        else
            suite->remove("appTheme");
        EXPECT_EQ(storedAppTheme(PreferencesSuite::standard().get()), theme) << stored.value_or("absent");
    }

    storeAppTheme(PreferencesSuite::standard().get(), AppTheme::dark);
    EXPECT_EQ(PreferencesSuite::standard()->string("appTheme"), "dark");
    // The shared suite is not where the theme lives.
    EXPECT_FALSE(PreferencesSuite::shared()->string("appTheme"));
    PreferencesSuite::simulateUnopenableForTesting(true, false);
    // "dark" is still stored at this point, so getting system shows that the default covers an
    // unopenable suite too.
    EXPECT_EQ(storedAppTheme(PreferencesSuite::standard().get()), AppTheme::system);
    // Ends the simulated failure so that the standard suite can be opened again afterwards.
    PreferencesSuite::simulateUnopenableForTesting(false, false);
}

}  // namespace
}  // namespace tallimo
