// The panel's two token cards over the demo profile and over a profile of our own: shown only for a
// loaded, not banned profile; expanding and collapsing through the header and the chevron, kept in
// the standard preferences; the share button; and hovering the cost chart.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "tests/core/app/tokens/TokensTestData.h"
#include "tests/support/HandDrivenAnimations.h"
#include "tests/support/HeldReceiptPrinter.h"
#include "tests/support/QtTestApplication.h"
#include "tests/ui/tray/MenuBarTestWorld.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/TokensReceiptPrinter.h"
#include "ui/tray/MenuBarCostTrend.h"
#include "ui/tray/MenuBarTokensTodayCard.h"
#include "ui/tray/MenuBarView.h"
#include "ui/tray/UsageNumberTransition.h"

namespace tallimo {
namespace {

class TokenCardsTest : public ::testing::Test {
protected:
    std::unique_ptr<MenuBarView> makePanel() {
        auto& env = const_cast<ViewEnvironment&>(world_.environment());
        env.receiptPrinter = &printer_;
        auto panel = std::make_unique<MenuBarView>(env, nullptr, MenuBarView::Actions{});
        world_.settle();
        return panel;
    }
    void loadDemo() {
        world_.model().setIsDemoMode(true);
        bool loaded = false;
        world_.model().demoTokensProfile().load(kTokensDemoUsername, [&loaded] { loaded = true; });
        ASSERT_TRUE(world_.world.queue().drainUntil([&loaded] { return loaded; }));
        world_.settle();
    }
    static QString text(const QWidget& root, const char* name) {
        auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }
    static void click(QWidget* widget, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    testing::MenuBarTestWorld world_;
    testing::HeldReceiptPrinter printer_;
};

TEST_F(TokenCardsTest, TheCardsShowOnlyForALoadedProfileThatIsNotBanned) {
    auto panel = makePanel();
    EXPECT_FALSE(panel->tokensTodaySlot()->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->costTrendSlot()->isVisibleTo(panel.get()));

    loadDemo();
    EXPECT_TRUE(panel->tokensTodaySlot()->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->costTrendSlot()->isVisibleTo(panel.get()));
    // The demo profile fills both: today's figures and seven days of cost.
    const auto& figures = panel->tokensTodayCard()->figures();
    EXPECT_GT(figures.tokens, 0);
    EXPECT_EQ(figures.dayKey, tokensLocalDayKey(world_.world.clock().now(), "UTC"));
    EXPECT_EQ(text(*panel->tokensTodayCard(), "totalCost"),
              QString::fromStdString(formatCost(figures.cost, tokensDisplayLocale())));
    EXPECT_FALSE(panel->tokensTodayCard()->findChildren<QWidget*>(QStringLiteral("sourceBlock")).empty());
    const auto& trend = panel->costTrendCard()->chart()->model();
    ASSERT_EQ(trend.days.size(), 7u);
    EXPECT_EQ(trend.days.back().key, figures.dayKey);
    EXPECT_GT(trend.weekCost, 0);

    // Leaving demo mode shows the real store, which has no profile.
    world_.model().setIsDemoMode(false);
    world_.settle();
    EXPECT_FALSE(panel->tokensTodaySlot()->isVisibleTo(panel.get()));
}

TEST_F(TokenCardsTest, ExpandingAndCollapsingFollowTheHeaderAndTheChevronAndPersist) {
    auto panel = makePanel();
    loadDemo();
    auto* today = panel->tokensTodayCard();
    auto* details = today->findChild<QWidget*>(QStringLiteral("details"));
    auto* summary = today->findChild<QWidget*>(QStringLiteral("summary"));
    auto* chevron = today->findChild<MenuBarCardDisclosureButton*>(QStringLiteral("disclosure"));
    ASSERT_TRUE(details && summary && chevron);
    // Expanded by default: the details and the share button, no summary.
    EXPECT_TRUE(details->isVisibleTo(today));
    EXPECT_FALSE(summary->isVisibleTo(today));
    EXPECT_TRUE(today->shareButton()->isVisibleTo(today));
    EXPECT_EQ(chevron->toolTip(), QStringLiteral("Collapse details"));

    chevron->click();
    EXPECT_FALSE(details->isVisibleTo(today));
    EXPECT_TRUE(summary->isVisibleTo(today));
    EXPECT_FALSE(today->shareButton()->isVisibleTo(today));
    EXPECT_EQ(chevron->toolTip(), QStringLiteral("Show details"));
    EXPECT_EQ(world_.world.standard()->boolean(kMenuBarTodayExpandedKey), false);
    EXPECT_EQ(text(*today, "summaryTokens"),
              QString::fromStdString(formatTokenCount(today->figures().tokens, tokensDisplayLocale())));
    EXPECT_TRUE(text(*today, "summaryTokens").size() > 0);

    // A click anywhere on the header row (here on its title) expands it again.
    auto* header = today->findChild<QWidget*>(QStringLiteral("header"));
    click(header, QPoint(4, header->height() / 2));
    EXPECT_TRUE(details->isVisibleTo(today));
    EXPECT_EQ(world_.world.standard()->boolean(kMenuBarTodayExpandedKey), true);

    // The cost trend: collapsed it shows the week's total instead of the chart.
    auto* trend = panel->costTrendCard();
    trend->findChild<MenuBarCardDisclosureButton*>(QStringLiteral("disclosure"))->click();
    EXPECT_FALSE(trend->chart()->isVisibleTo(trend));
    EXPECT_TRUE(trend->findChild<QLabel*>(QStringLiteral("weekTotal"))->isVisibleTo(trend));
    EXPECT_FALSE(trend->findChild<QLabel*>(QStringLiteral("caption"))->isVisibleTo(trend));
    EXPECT_EQ(text(*trend, "weekTotal"),
              QString::fromStdString(formatCost(trend->chart()->model().weekCost, tokensDisplayLocale())));
    EXPECT_EQ(world_.world.standard()->boolean(kMenuBarCostTrendExpandedKey), false);

    // A new panel starts from the stored flags.
    auto again = makePanel();
    EXPECT_FALSE(again->costTrendCard()->chart()->isVisibleTo(again->costTrendCard()));
}

// On screen a card's details grow and shrink with the chevron's turn, the gap above them included,
// while the header's parts cross-fade in one place; with reduced motion it all happens at once.
TEST_F(TokenCardsTest, AnOpenPanelsCardsGrowAndShrinkTheirDetails) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        testing::MenuBarTestWorld world;
        world.reducedMotion = reduced;
        auto& env = const_cast<ViewEnvironment&>(world.environment());
        env.receiptPrinter = &printer_;
        MenuBarView panel(env, nullptr, MenuBarView::Actions{});
        world.model().setIsDemoMode(true);
        bool loaded = false;
        world.model().demoTokensProfile().load(kTokensDemoUsername, [&loaded] { loaded = true; });
        ASSERT_TRUE(world.world.queue().drainUntil([&loaded] { return loaded; }));
        world.settle();
        panel.show();
        world.settle();

        // What each card shows only expanded and only collapsed, and where that sits at the end.
        struct Card {
            QWidget* card;
            const char* details;
            const char* shownExpanded;
            const char* shownCollapsed;
        };
        for (const Card& c : {Card{panel.tokensTodayCard(), "details", "shareButton", "summary"},
                              Card{panel.costTrendCard(), "chartHolder", "caption", "weekTotal"}}) {
            SCOPED_TRACE(c.details);
            auto* details = c.card->findChild<QWidget*>(QString::fromLatin1(c.details));
            auto* header = c.card->findChild<QWidget*>(QStringLiteral("header"));
            auto* chevron = c.card->findChild<MenuBarCardDisclosureButton*>(QStringLiteral("disclosure"));
            ASSERT_TRUE(details && header && chevron);
            const int full = details->height();
            ASSERT_GT(full, 20);
            const int open = c.card->height();
            const QPoint chevronAt = chevron->mapTo(c.card, QPoint());
            auto* motion = ExpandCollapse::of(details);
            for (const bool opening : {false, true}) {
                auto* arriving =
                    c.card->findChild<QWidget*>(QString::fromLatin1(opening ? c.shownExpanded : c.shownCollapsed));
                const auto placeOf = [&c](QWidget* part) { return QRect(part->mapTo(c.card, QPoint()), part->size()); };
                chevron->click();
                if (reduced) {
                    EXPECT_FALSE(motion->isRunning());
                    EXPECT_EQ(details->isVisibleTo(c.card), opening);
                    EXPECT_EQ(chevron->toolTip(), MenuBarCardDisclosureButton::helpText(opening, "en_US"));
                    continue;
                }
                ASSERT_TRUE(motion->isRunning());
                motion->seek(0.5);
                EXPECT_TRUE(details->isVisibleTo(c.card));
                EXPECT_GT(details->height(), 0);
                EXPECT_LT(details->height(), full);
                // The card's height moves evenly between its ends: no gap springs open or shut.
                EXPECT_NEAR(c.card->height(), header->height() + (open - header->height()) * motion->progress(), 1.5);
                EXPECT_TRUE(arriving->isVisibleTo(c.card));
                const QRect halfWay = placeOf(arriving);
                motion->resume();
                ASSERT_TRUE(testing::processEventsUntil([motion] { return !motion->isRunning(); }));
                world.settle();
                EXPECT_EQ(details->isVisibleTo(c.card), opening);
                EXPECT_EQ(placeOf(arriving), halfWay) << "what arrives in the header stays where it came in";
                EXPECT_EQ(chevron->mapTo(c.card, QPoint()), chevronAt);
            }
            world.settle();
            EXPECT_EQ(details->height(), full);
            EXPECT_EQ(c.card->height(), open);
        }
    }
}

// An open panel that fits its screen grows and shrinks with a card step by step, keeping the edge
// by its tray icon in place, the whole content in view and the window on the screen.
TEST_F(TokenCardsTest, AnOpenPanelFollowsAGrowingCardFromItsTrayEdge) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect trayIcon;
        bool hangsAbove;
    };
    for (const Case& c : {Case{"tray at the top", QRect(area.right() - 60, area.top(), 24, 24), false},
                          Case{"tray at the bottom", QRect(area.right() - 60, area.bottom() - 23, 24, 24), true}}) {
        SCOPED_TRACE(c.what);
        world_.world.standard()->setBoolean(kMenuBarTodayExpandedKey, true);
        // The chart stays closed and the account rows out, so that the panel fits the test screen.
        world_.world.standard()->setBoolean(kMenuBarCostTrendExpandedKey, false);
        auto panel = makePanel();
        loadDemo();
        // A closed panel makes its rows when it opens: they follow the demo mode first here.
        panel->accountRows();
        panel->findChild<QWidget*>(QStringLiteral("accountsCard"))->hide();
        panel->openBeside(c.trayIcon);
        world_.settle();
        const QRect start = panel->geometry();
        ASSERT_EQ(c.hangsAbove, start.bottom() < c.trayIcon.top());
        const auto edge = [&c](const QRect& frame) { return c.hangsAbove ? frame.bottom() : frame.top(); };
        const int edgeAt = edge(start);
        auto* content = panel->findChild<QWidget*>(QStringLiteral("panelContent"));
        auto* card = panel->tokensTodayCard();
        auto* chevron = card->findChild<MenuBarCardDisclosureButton*>(QStringLiteral("disclosure"));
        auto* motion = ExpandCollapse::of(card->findChild<QWidget*>(QStringLiteral("details")));
        const int tall = start.height();
        int shortHeight = 0;
        for (const bool opening : {false, true}) {
            chevron->click();
            ASSERT_TRUE(motion->isRunning());
            int last = opening ? shortHeight : tall;
            for (const double fraction : {0.1, 0.5, 0.9}) {
                motion->seek(fraction);
                const QRect frame = panel->geometry();
                EXPECT_EQ(edge(frame), edgeAt) << fraction;
                EXPECT_TRUE(area.contains(panel->frameGeometry())) << fraction;
                EXPECT_GE(panel->scrollAreaHeight(), content->minimumHeight()) << "nothing scrolls away";
                EXPECT_TRUE(opening ? frame.height() > last : frame.height() < last) << fraction;
                if (shortHeight > 0) {
                    EXPECT_NEAR(frame.height(), shortHeight + (tall - shortHeight) * motion->progress(), 2) << fraction;
                }
                last = frame.height();
            }
            motion->resume();
            ASSERT_TRUE(testing::processEventsUntil([motion] { return !motion->isRunning(); }));
            world_.settle();
            EXPECT_EQ(edge(panel->geometry()), edgeAt);
            if (!opening) shortHeight = panel->height();
        }
        EXPECT_EQ(panel->geometry(), start);
        EXPECT_LT(shortHeight, tall - 200);
        panel->close();
    }
}

using testing::HandDrivenAnimations;

// The chevron turns in step with the card's content, in the same time and course, also when the
// card is turned back before it closed: drawn anew at each step, at the turn the content has come to.
TEST_F(TokenCardsTest, TheChevronTurnsInStepWithTheCardsContent) {
    HandDrivenAnimations animations;
    // The today card closed and the account rows out, so that the cost trend is in view and drawn.
    world_.world.standard()->setBoolean(kMenuBarTodayExpandedKey, false);
    auto panel = makePanel();
    loadDemo();
    panel->accountRows();
    panel->findChild<QWidget*>(QStringLiteral("accountsCard"))->hide();
    panel->show();
    world_.settle();
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel->windowHandle()->isExposed(); }));
    auto* card = panel->costTrendCard();
    auto* chevron = card->findChild<MenuBarCardDisclosureButton*>(QStringLiteral("disclosure"));
    auto* motion = ExpandCollapse::of(card->findChild<QWidget*>(QStringLiteral("chartHolder")));
    ASSERT_EQ(chevron->rotation(), 180);
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } drawn;
    chevron->installEventFilter(&drawn);
    // Qt starts the animations' timer a few turns after the animations themselves.
    const auto click = [&] {
        chevron->click();
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    };
    const auto run = [&](int until, const char* what) {
        int elapsed = 0;
        while (motion->isRunning() && elapsed < until) {
            const int before = drawn.paints;
            animations.advanceBy(10);
            elapsed += 10;
            EXPECT_NEAR(chevron->rotation() / 180, motion->progress(), 0.01) << what << " at " << elapsed << " ms";
            EXPECT_TRUE(testing::processEventsUntil([&] { return drawn.paints > before; }))
                << "drawn anew, " << what << " at " << elapsed << " ms";
        }
        return elapsed;
    };
    click();
    run(100, "closing");
    ASSERT_TRUE(motion->isRunning());
    ASSERT_LT(motion->progress(), 0.5);
    click();  // turned back
    EXPECT_LT(run(1000, "opening again"), kMenuBarCardToggleMs - 20) << "the rest of the way takes less time";
    EXPECT_EQ(motion->progress(), 1);
    EXPECT_EQ(chevron->rotation(), 180);
}

// The cards' figures roll to a refreshed value on screen; hidden, reduced or first, they just change.
TEST(UsageNumberTransitionTest, RollsAShownFigureUnlessMotionIsReducedOrItIsTheFirst) {
    testing::ensureQtApplication("test_ui_tray");
    RollingNumberLabel label;
    UsageNumberTransition transition(&label, [](double value) { return QString::number(value, 'f', 2); });
    transition.setValue(1.5, false);
    EXPECT_EQ(label.text(), "1.50");
    EXPECT_FALSE(label.isRolling()) << "the first value just shows";
    transition.setValue(2.25, false);
    EXPECT_EQ(label.text(), "2.25");
    EXPECT_FALSE(label.isRolling()) << "nobody sees a hidden figure roll";

    label.show();
    transition.setValue(3.75, false);
    EXPECT_EQ(label.text(), "3.75");
    EXPECT_TRUE(label.isRolling());
    label.seek(1);
    transition.setValue(4.5, true);
    EXPECT_EQ(label.text(), "4.50");
    EXPECT_FALSE(label.isRolling());
    EXPECT_EQ(transition.value(), 4.5);
}

TEST_F(TokenCardsTest, TheShareButtonPrintsTodayOnceAtATime) {
    auto panel = makePanel();
    loadDemo();
    auto* share = panel->tokensTodayCard()->shareButton();
    ASSERT_TRUE(share->isEnabled());
    EXPECT_EQ(share->toolTip(), QStringLiteral("Share usage receipt"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(share)->text(QAccessible::Name),
              QStringLiteral("Share usage receipt"));
    share->click();
    ASSERT_EQ(printer_.requests.size(), 1u);
    EXPECT_EQ(printer_.requests[0].dayKey, panel->tokensTodayCard()->figures().dayKey);
    EXPECT_TRUE(panel->isPreparingReceipt());
    EXPECT_FALSE(share->isEnabled());
    auto* progress = panel->tokensTodayCard()->findChild<QWidget*>(QStringLiteral("shareProgress"));
    EXPECT_TRUE(progress->isVisibleTo(panel->tokensTodayCard()));
    EXPECT_EQ(progress->accessibleName(), QStringLiteral("Printing receipt…"));
    share->click();  // disabled: nothing
    EXPECT_EQ(printer_.requests.size(), 1u);
    printer_.pending();
    EXPECT_FALSE(panel->isPreparingReceipt());
    EXPECT_TRUE(share->isEnabled());
}

TEST_F(TokenCardsTest, ADayWithoutTokensShowsZerosAndCannotBeShared) {
    auto panel = makePanel();
    auto* today = panel->tokensTodayCard();
    // Yesterday only: today is empty.
    const auto yesterday = tokensPreviousDayKeys(tokensLocalDayKey(world_.world.clock().now(), "UTC"), 1).front();
    today->setProfile(testing::profileOf({testing::day(yesterday, 500, 2)}));
    EXPECT_FALSE(today->shareButton()->isEnabled());
    EXPECT_EQ(text(*today, "totalCost"), QStringLiteral("$0.00"));
    EXPECT_NE(today->findChild<QLabel*>(QStringLiteral("sourcesEmpty")), nullptr);
    EXPECT_FALSE(today->findChild<QWidget*>(QStringLiteral("tokenMixBar"))->isVisibleTo(today));
}

TEST_F(TokenCardsTest, HoveringTheChartPicksADayAndLeavingReturnsToThePeak) {
    auto panel = makePanel();
    loadDemo();
    auto* chart = panel->costTrendCard()->chart();
    chart->resize(300, chart->height());
    const auto plot = chart->plotArea();
    const auto& model = chart->model();
    EXPECT_FALSE(chart->hovered());
    EXPECT_TRUE(chart->toolTip().isEmpty());
    // Between the second and third points, much nearer the third: the second day.
    chart->hoverAt(QPointF(plot.x + plot.width * 1.9 / 6, plot.y + 10));
    ASSERT_EQ(chart->hovered(), 1u);
    EXPECT_EQ(chart->markArea(1), MenuBarCostTrendChart::kLargeMarkArea);
    EXPECT_EQ(chart->markArea(*model.peak), MenuBarCostTrendChart::kLargeMarkArea);
    EXPECT_TRUE(
        chart->toolTip().contains(QString::fromStdString(formatCost(model.days[1].value, tokensDisplayLocale()))));
    EXPECT_TRUE(chart->toolTip().contains(QStringLiteral(" · ")));
    // Over the date labels: nothing is selected and the help text goes.
    chart->hoverAt(QPointF(plot.x + 10, plot.bottom() + 4));
    EXPECT_FALSE(chart->hovered());
    EXPECT_TRUE(chart->toolTip().isEmpty());
    for (std::size_t i = 0; i < model.days.size(); ++i) {
        if (i != model.peak) {
            EXPECT_EQ(chart->markArea(i), MenuBarCostTrendChart::kSmallMarkArea);
        }
    }
    // A real pointer leaving clears it too.
    chart->hoverAt(QPointF(plot.x + 1, plot.y + 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_FALSE(chart->hovered());
}

}  // namespace
}  // namespace tallimo
