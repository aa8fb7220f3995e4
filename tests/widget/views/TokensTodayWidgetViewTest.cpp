// The tokens-today widget's view of each entry: the shared card for a profile, on the entry's own
// day; the set-up message without a linked user; the refresh message without a profile or for a
// banned one; every state on the card's backdrop in both appearances.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>

#include "tests/support/QtTestApplication.h"
#include "ui/components/TokensTodayUsageView.h"
#include "widget/views/TokensTodayWidgetView.h"
#include "widget/views/WidgetText.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

const Date kEntryDay = Date::fromUnix(1767614400);  // 2026-01-05 12:00 UTC

TokensProfile profileWithADay(bool banned) {
    TokensProfile profile;
    TokensProfile::Day day = TokensProfile::Day::empty("2026-01-05");
    day.totals.tokens = 123456;
    day.totals.cost = 7.5;
    profile.contributions = {day};
    profile.isBanned = banned;
    return profile;
}

QString texts(QWidget* view) {
    QString joined;
    for (auto* child : view->findChildren<QWidget*>()) {
        if (auto* text = dynamic_cast<WidgetText*>(child)) joined += text->text() + '\n';
    }
    return joined;
}

TEST(TokensTodayWidgetViewTest, EachEntryShowsItsCardOrItsMessage) {
    testing::ensureQtApplication("test_widget_views");
    using Content = TokensTodayEntry::Content;
    struct Case {
        const char* name;
        TokensTodayEntry entry;
        const char* cardTokens;  // null: a message instead of the card
        const char* message;
    };
    const Case cases[] = {
        {"a profile: its figures of the entry's day",
         {kEntryDay, Content::profile, profileWithADay(false)},
         "123.5K",
         ""},
        {"not linked",
         {kEntryDay, Content::unlinked},
         nullptr,
         "Track your AI agent usage\nSet it up on the Usage page in Tallimo.\n"},
        {"nothing to show",
         {kEntryDay, Content::unavailable},
         nullptr,
         "Usage unavailable\nOpen Tallimo to refresh your usage.\n"},
        {"a banned profile",
         {kEntryDay, Content::profile, profileWithADay(true)},
         nullptr,
         "Usage unavailable\nOpen Tallimo to refresh your usage.\n"},
    };
    for (const Case& c : cases) {
        for (const auto scheme : {WidgetRenderColorScheme::light, WidgetRenderColorScheme::dark}) {
            SCOPED_TRACE(std::string(c.name) + (scheme == WidgetRenderColorScheme::dark ? ", dark" : ", light"));
            WidgetRenderEnvironment environment;
            environment.family = WidgetFamily::systemMedium;
            environment.colorScheme = scheme;
            environment.locale = "en_US";
            environment.timeZone = "UTC";
            // The host's moment is another day: the card follows the entry's.
            environment.entryDate = Date::fromUnix(1767614400 + 3 * 86400);
            std::unique_ptr<QWidget> view(makeTokensTodayWidgetView(c.entry, environment));
            TokensTodayUsageView* card = nullptr;
            for (auto* child : view->findChildren<QWidget*>()) {
                if (auto* found = dynamic_cast<TokensTodayUsageView*>(child)) card = found;
            }
            EXPECT_EQ(card != nullptr, c.cardTokens != nullptr);
            if (card) {
                EXPECT_EQ(card->model().totalTokens, c.cardTokens);
                EXPECT_EQ(card->model().totalCost, "$7.50");
            }
            EXPECT_EQ(texts(view.get()), c.message);

            // Drawn on the card's backdrop: the middle is the backdrop's, light or dark, not empty.
            const WidgetSize size = widgetSize(WidgetFamily::systemMedium);
            view->resize(size.width, size.height);
            const QImage image = view->grab().toImage();
            const QColor middle = image.pixelColor(image.width() - 8, image.height() / 2);
            EXPECT_EQ(middle.alpha(), 255);
            if (scheme == WidgetRenderColorScheme::dark) {
                EXPECT_LT(middle.lightness(), 100);
            } else {
                EXPECT_GT(middle.lightness(), 150);
            }
        }
    }
}

}  // namespace
}  // namespace tallimo
