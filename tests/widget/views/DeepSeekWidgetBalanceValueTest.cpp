/*
 * Checks which texts the balance view shows, and at what font size, for a balance, a token flag
 * and a breakdown flag. One table drives the test: for each row a new view is built and its texts
 * are compared as an ordered list, so a row fixes the sequence as well as the wording.
 */
#include <gtest/gtest.h>

#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetViewTesting.h"
#include "widget/views/small/DeepSeekWidgetBalanceValue.h"

namespace tallimo {
namespace {

TEST(DeepSeekWidgetBalanceValueTest, totalWithOptionalBreakdownOrSetUp) {
    testing::ensureQtApplication("test_widget_views");
    testing::TestEnvironment environment;
    // The parts add up to the total, 10.5 + 100 = 110.5. The parse results are dereferenced
    // unchecked, so the literals must stay valid decimals.
    const DeepSeekBalance balance{"CNY", *Decimal::fromPlainText("110.5"), *Decimal::fromPlainText("10.5"),
                                  *Decimal::fromPlainText("100"), true};
    struct Case {
        const char* name;
        std::optional<DeepSeekBalance> balance;
        bool hasToken;
        bool breakdown;
        QStringList texts;
    };
    const std::vector<Case> cases = {
        {"breakdown", balance, true, true, {"Granted", "CN¥10.50", "Topped", "CN¥100.00", "CN¥110.50"}},
        {"total alone", balance, true, false, {"CN¥110.50"}},
        {"no balance", std::nullopt, true, true, {"Granted", "\u2014", "Topped", "\u2014", "\u2014"}},
        // Without a key no amount is shown, whatever the balance.
        {"no key", balance, false, true, {"Set up"}},
    };
    const QColor secondary(120, 120, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeepSeekWidgetBalanceValue view(c.balance, c.hasToken, 26, Qt::black, secondary, c.breakdown,
                                        testing::widgetEnvironment(WidgetFamily::systemLarge, Date{0}));
        EXPECT_EQ(testing::widgetTexts(view), c.texts);
        // Without a token total() is null, so the comparison in the loop below matches no text and
        // "Set up" is expected at 11 pixels.
        EXPECT_EQ(view.total() != nullptr, c.hasToken);
        for (auto* text : testing::childrenOfType<WidgetText>(view)) {
            // The total at the caller's size, the breakdown rows and "Set up" small.
            EXPECT_EQ(text->font().pixelSize(), text == view.total() ? 26 : 11);
        }
    }
}

}  // namespace
}  // namespace tallimo
