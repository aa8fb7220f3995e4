/*
 * Checks the day's token card in two layers: the model built from a profile, and the widget that
 * paints it. Small helpers assemble a profile for one fixed day, and TokensTodayCardModel::make
 * turns it into a panel kind, ordered rows and an update line. The widget's static sizing rules
 * are tested on plain numbers, without a window. The last test renders a whole view into an image
 * and samples one pixel of its panel.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "core/app/presentation/TokensTodayCardModel.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Text.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "ui/components/TokensTodayUsageView.h"

namespace tallimo {
namespace {

// Dereferenced during static initialization, so the fields must form a valid date. Midday leaves
// room to step back an hour without leaving the day.
const Date kNoon = *dateFromFields(2026, 3, 5, 12, 0, 0, "UTC");

// Only input tokens are filled in, so a row's total is the number passed here.
TokensProfile::Client row(const char* client, const char* model, double input, double cost) {
    TokensProfile::Client c;
    c.client = client;
    c.modelId = model;
    c.tokens.input = input;
    c.cost = cost;
    return c;
}

// A positive totalTokens overrides the day's total and may disagree with the rows; zero or less
// means the sum of the rows.
TokensProfile profileWith(std::vector<TokensProfile::Client> clients, double totalTokens = 0) {
    TokensProfile profile;
    // The day key must use the same zone as the make() calls, or the card would look up another
    // day and find it empty.
    TokensProfile::Day day = TokensProfile::Day::empty(tokensLocalDayKey(kNoon, "UTC"));
    day.clients = std::move(clients);
    double sum = 0;
    double cost = 0;
    for (const auto& c : day.clients) sum += c.tokens.total(), cost += c.cost;
    day.totals.tokens = totalTokens > 0 ? totalTokens : sum;
    day.totals.cost = cost;
    profile.contributions.push_back(day);
    return profile;
}

class TokensTodayUsageViewTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_components"); }
    testing::TestEnvironment environment_;
};

TEST_F(TokensTodayUsageViewTest, panelModeOrderAndFractions) {
    // Nothing for the day: zero figures and the empty-day message.
    auto card = TokensTodayCardModel::make(TokensProfile{}, kNoon, "en_US", "UTC");
    EXPECT_EQ(card.panel, TokensTodayCardModel::Panel::empty);
    EXPECT_EQ(card.totalCost, "$0.00");
    EXPECT_FALSE(card.updatedLine);

    // Sources ordered by tokens (ties keep their order); the larger of total and sum divides.
    card = TokensTodayCardModel::make(
        profileWith({row("codex", "gpt", 100, 1), row("claude", "opus", 300, 3), row("cursor", "auto", 100, 0.5)}, 250),
        kNoon, "en_US", "UTC");
    ASSERT_EQ(card.panel, TokensTodayCardModel::Panel::sources);
    ASSERT_EQ(card.rows.size(), 3u);
    EXPECT_EQ(card.rows[0].key, "claude");
    EXPECT_EQ(card.rows[1].key, "codex");
    EXPECT_EQ(card.rows[2].key, "cursor");
    // The rows add up to 500 while the day claims 250, so the divisor is 500 and 300 / 500 = 0.6.
    // Dividing by 250 would give 1.2, more than a full bar.
    EXPECT_NEAR(card.rows[0].fraction, 0.6, 1e-9);
    EXPECT_EQ(card.rows[0].firstModel, "opus");
    EXPECT_EQ(card.rows[0].moreModels, 0);

    // One source with several models: its models, ordered by tokens.
    card = TokensTodayCardModel::make(
        profileWith({row("claude", "haiku", 100, 0.1), row("claude", "opus", 300, 3), row("claude", "sonnet", 200, 1)}),
        kNoon, "en_US", "UTC");
    ASSERT_EQ(card.panel, TokensTodayCardModel::Panel::models);
    ASSERT_EQ(card.rows.size(), 3u);
    EXPECT_EQ(card.rows[0].key, "opus");
    EXPECT_EQ(card.rows[2].key, "haiku");
    // No total is passed, so the sum 100 + 300 + 200 = 600 divides: 300 / 600 = 0.5.
    EXPECT_NEAR(card.rows[0].fraction, 0.5, 1e-9);

    // The update line: the time alone on the same day, month and day before it otherwise.
    TokensProfile updated = profileWith({});
    // 11:00 on March 5, still the same day in UTC.
    updated.updatedAt = kNoon.adding(-3600);
    card = TokensTodayCardModel::make(updated, kNoon, "en_US", "UTC");
    ASSERT_TRUE(card.updatedLine);
    EXPECT_EQ(card.updatedLine->find("Mar"), std::string::npos) << *card.updatedLine;
    // Two days back is noon on March 3, so the date has to appear.
    updated.updatedAt = kNoon.adding(-86400 * 2);
    card = TokensTodayCardModel::make(updated, kNoon, "en_US", "UTC");
    EXPECT_NE(card.updatedLine->find("Mar 3"), std::string::npos) << *card.updatedLine;
    // Five rows with three shown leave 5 - 3 = 2; when all fit there is no text at all.
    EXPECT_EQ(TokensTodayCardModel::overflowText(5, 3), "+2 more");
    EXPECT_FALSE(TokensTodayCardModel::overflowText(3, 3));
}

TEST_F(TokensTodayUsageViewTest, rowsThatFitAndBarWidths) {
    struct Case {
        double height;
        int count;
        int rows;
    };
    // Room for more still stops at three rows, and a height too small for one row still gives one.
    // The count also caps the result: 400 high with two rows gives two, and no rows give zero.
    for (const auto& c : std::vector<Case>{{400, 5, 3}, {120, 5, 2}, {70, 5, 1}, {10, 5, 1}, {400, 2, 2}, {0, 0, 0}})
        EXPECT_EQ(TokensTodayUsageView::fittingRows(c.height, c.count, false), c.rows) << c.height;
    // An empty bar keeps a 3-wide stub. NaN is treated like zero, and 1.4 is held to the full
    // width of 100.
    EXPECT_DOUBLE_EQ(TokensTodayUsageView::barFillWidth(100, 0), 3);
    EXPECT_DOUBLE_EQ(TokensTodayUsageView::barFillWidth(100, std::nan("")), 3);
    EXPECT_DOUBLE_EQ(TokensTodayUsageView::barFillWidth(100, 1.4), 100);
    EXPECT_DOUBLE_EQ(TokensTodayUsageView::barFillWidth(100, 0.42), 42);
}

TEST_F(TokensTodayUsageViewTest, drawsThePanelInTheStylesColours) {
    for (const bool dark : {false, true}) {
        TokensTodayUsageView view(profileWith({row("codex", "gpt", 100, 1), row("claude", "opus", 300, 3)}), kNoon,
                                  TokensTodayStyle{dark}, "en_US", "UTC");
        // Lets the view be shown and laid out without a window appearing on the screen.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(332, 138);
        view.show();
        QImage image(332, 138, QImage::Format_ARGB32_Premultiplied);
        image.fill(dark ? Qt::black : Qt::white);
        // DrawChildren alone leaves out the window background, so the colour filled into the image
        // stays under the panel as the host's would.
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRectF panel = view.panelRect();
        // Inside the panel, away from texts: the panel's fill over the host's colour.
        const QColor fill = image.pixelColor(int(panel.right() - 4), int(panel.center().y()));
        if (dark)
            EXPECT_GT(fill.lightness(), 0);
        else
            EXPECT_LT(fill.lightness(), 255);
        // Together with the check above, dark accepts lightness 1 to 33 and light accepts 236 to
        // 254: close to the host's colour, yet not equal to it.
        EXPECT_LT(std::abs(fill.lightness() - (dark ? 14 : 255)), 20);
    }
}

}  // namespace
}  // namespace tallimo
