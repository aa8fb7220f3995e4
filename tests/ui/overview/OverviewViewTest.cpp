// The overview page over a real catalog and model: one card in each state, expanding one card at a
// time, retrying one connection, renaming and removing through the catalog, demo mode and the
// first-run view, and texts that follow the shared minute tick.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/app/catalog/AppModel.h"
#include "core/platform/Error.h"
#include "core/services/credentials/AppTheme.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HandDrivenAnimations.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/FocusRing.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/OverviewSyncButton.h"
#include "ui/overview/OverviewView.h"
#include "ui/overview/QuotaCard.h"
#include "ui/overview/QuotaDetails.h"
#include "ui/overview/QuotaList.h"
#include "ui/overview/QuotaSummaryView.h"
#include "ui/overview/ScrollReveal.h"

namespace tallimo {
namespace {

const Date kNow = Date::fromUnix(1767607200);

class ServiceError final : public Error {
public:
    // Markup from a service must show as the characters it is.
    std::string message() const override { return "<b>Server</b> said no"; }
};

// The usage fetch, by connection name: "Loading" waits until the catalog stops it, "Failed" and
// "Cooldown" fail, "Refused" and "Busy" fail as DeepSeek refusing the key and being busy, everything else answers with
// 12 % of the weekly quota used ("Flaky" with 40 % of its session and a detail row too, until it is told to fail).
class Fetch {
public:
    ConnectionUsageSnapshot operator()(const AccountConnectionRecord& record, std::stop_token stop) {
        if (record.name == "Loading") {
            std::unique_lock lock(mutex_);
            std::condition_variable_any wake;
            wake.wait(lock, stop, [] { return false; });
            throw CancelledError();
        }
        if (everyoneFails_ || (record.name == "Failed" && failing_)) throw ServiceError();
        if (record.name == "Flaky" && flakyFails_) throw ServiceError();
        if (record.name == "Cooldown") throw UsageRequestCooldownError(kNow.adding(300));
        if (record.name == "Refused") throw DeepSeekBalanceError(DeepSeekBalanceError::Case::unauthorized);
        if (record.name == "Busy") throw DeepSeekBalanceError::server(503);
        ++answers_;
        ConnectionUsageSnapshot snapshot;
        snapshot.weeklyUsedPercent = 12 + extra_;
        if (record.name == "Credits") snapshot.resetCredits = 3;
        if (record.name == "Flaky") {
            snapshot.sessionUsedPercent = 40;
            snapshot.rows.push_back(UsageInfoRow{"model", "Model", "Large", std::nullopt, std::nullopt});
        }
        snapshot.resetAt = kNow.adding(3 * 86400);
        snapshot.lastUpdated = kNow;
        return snapshot;
    }
    std::atomic<bool> failing_ = true;
    // Every connection fails until this is cleared.
    std::atomic<bool> everyoneFails_ = false;
    // "Flaky" answers with two windows until this is set, then fails.
    std::atomic<bool> flakyFails_ = false;
    std::atomic<int> answers_ = 0;
    // Added to every answer's percentage from now on.
    std::atomic<int> extra_ = 0;

private:
    std::mutex mutex_;
};

// Whether `card` is where its column lays it out: as wide as the column, as tall as it needs at
// that width, and below the shown part before it (the summary shows once there are figures).
bool inPlace(const QuotaCard& card) {
    const QWidget* column = card.parentWidget();
    const QLayout* layout = column ? column->layout() : nullptr;
    if (!layout) return false;
    int top = 0;
    for (int index = layout->indexOf(&card) - 1; index >= 0; --index) {
        const QWidget* before = layout->itemAt(index)->widget();
        if (before && !before->isHidden()) {
            top = before->geometry().bottom() + 1;
            break;
        }
    }
    const int height = card.hasHeightForWidth() ? card.heightForWidth(card.width()) : card.sizeHint().height();
    return card.width() == column->width() && card.height() == height && card.y() >= top;
}

class OverviewViewTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_overview"); }

    void TearDown() override {
        page_.reset();
        host_.reset();
        model_.reset();
    }

    AccountConnectionRecord record(const std::string& name, std::optional<std::string> cloud = std::nullopt) {
        AccountConnectionRecord r;
        r.id = Uuid::random();
        r.providerRaw = "claude";
        r.name = name;
        r.createdAt = kNow;
        r.cloudAccount = std::move(cloud);
        return r;
    }

    void makePage(std::vector<AccountConnectionRecord> library, bool followStoredDisplay = false,
                  int firstScreenHeight = 0, bool reducedMotion = false) {
        ConnectionCatalog::Options options;
        options.fetch = [this](const AccountConnectionRecord& r, std::stop_token stop) { return fetch_(r, stop); };
        options.reloadTimelines = [](const std::string&) {};
        options.now = [this] { return clock_.now(); };
        auto catalog = std::make_unique<ConnectionCatalog>(queue_, std::move(options));
        catalog->setLibraryConnections(std::move(library));
        auto tokens = std::make_unique<TokensProfileStore>(
            PreferencesSuite::standard(), std::nullopt, nullptr, queue_,
            [](const std::string&, TokensProfilePeriod, std::stop_token) -> TokensProfile {
                throw TokensProfileError(TokensProfileError::Case::notFound);
            },
            [](const std::string&) {});
        model_ = std::make_unique<AppModel>(AppModel::Dependencies{
            queue_, clock_, std::move(catalog), std::move(tokens),
            TokensProfileStore::makeDemo(nullptr, queue_, clock_), PreferencesSuite::standard(), std::nullopt});

        auto hostOptions = testing::testViewEnvironmentOptions(clock_);
        hostOptions.useModel(*model_);
        if (reducedMotion) {
            hostOptions.desktop = std::make_unique<StaticDesktopAppearanceSource>(
                DesktopAppearance{DesktopColorScheme::light, false, true});
        }
        if (followStoredDisplay) {
            hostOptions.shared = PreferencesSuite::shared();
        } else {
            hostOptions.fixedDisplay = UsageDisplayPreference::remaining;
        }
        host_ = std::make_unique<ViewEnvironmentHost>(std::move(hostOptions));
        OverviewView::Options pageOptions;
        pageOptions.expandedID = &expanded_;
        pageOptions.firstScreenHeight = firstScreenHeight;
        page_ = std::make_unique<OverviewView>(host_->environment(), std::move(pageOptions));
        page_->resize(900, 640);
        page_->show();
    }

    // Runs the model's first pass and every refresh it starts, then lets the views follow.
    void settle(const std::function<bool()>& done) {
        ASSERT_TRUE(queue_.drainUntil(done));
        QApplication::processEvents();
    }
    // Turns the event loop until `done` holds; the minute is a guard against a hang, not a bound.
    static bool untilShown(const std::function<bool()>& done) {
        QElapsedTimer guard;
        guard.start();
        while (!done() && guard.elapsed() < 60'000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    void settleRefresh() {
        settle([this] { return !model_->isRefreshing() && model_->lastRefresh().has_value(); });
    }
    // A page of `count` accounts ("Account 0"…), refreshed, its column laid out, in the active window.
    std::vector<AccountConnectionRecord> openLaidOutPage(int count) {
        std::vector<AccountConnectionRecord> library;
        for (int i = 0; i < count; ++i) library.push_back(record("Account " + std::to_string(i)));
        makePage(library);
        settleRefresh();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }));
        page_->activateWindow();
        EXPECT_TRUE(testing::processEventsUntil([&] { return page_->isActiveWindow(); }));
        return library;
    }

    QuotaList& list() { return *page_->list(); }
    QuotaCard& card(const AccountConnectionRecord& r) {
        auto* found = list().card(r.id);
        EXPECT_NE(found, nullptr) << r.name;
        return *found;
    }
    template <class W = QWidget>
    static W* part(QWidget& widget, const char* name) {
        return widget.findChild<W*>(name);
    }
    static bool shown(QWidget& widget, const char* name) {
        auto* child = widget.findChild<QWidget*>(name);
        return child && child->isVisibleTo(&widget);
    }
    // A closing card folds its open part away before hiding it.
    static bool closes(QWidget& card) {
        return testing::processEventsUntil([&] { return !shown(card, "expandedSection"); });
    }
    // Lets time pass by hand, a frame of `frameMs` at a time (each laid out and drawn before the
    // next), until no card is opening or closing and the list has ended its scroll; false when that
    // takes more than two seconds of that time.
    bool runMotion(testing::HandDrivenAnimations& animations, int frameMs,
                   const std::function<void()>& eachFrame = nullptr) {
        const auto moving = [this] {
            if (list().isRevealing()) return true;
            for (auto* section : list().findChildren<QWidget*>("expandedSection"))
                if (ExpandCollapse::of(section)->isRunning()) return true;
            return false;
        };
        // Animations asked for start with the event loop's next turn, as they would before a frame.
        QApplication::processEvents();
        for (int elapsed = 0; moving(); elapsed += frameMs) {
            if (elapsed > 2000) return false;
            animations.advanceBy(frameMs);
            for (int round = 0; round < 3; ++round) QApplication::processEvents();
            if (eachFrame) eachFrame();
        }
        return true;
    }
    // An opening card's part has its full height once it has grown.
    static bool opens(QWidget& card) {
        auto* section = card.findChild<QWidget*>("expandedSection");
        return section && testing::processEventsUntil([&] { return !ExpandCollapse::of(section)->isRunning(); });
    }
    static void click(QWidget* widget) {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
        QApplication::processEvents();
    }
    static QAction* menuAction(QuotaCard& card, const QString& title) {
        for (auto* action : card.accountMenu()->actions())
            if (action->text() == title) return action;
        return nullptr;
    }
    template <class Dialog>
    static Dialog* openDialog() {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) return dialog;
        return nullptr;
    }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kNow};
    testing::ManualMainQueue queue_;
    Fetch fetch_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<ViewEnvironmentHost> host_;
    std::unique_ptr<OverviewView> page_;
    std::optional<Uuid> expanded_;
};

TEST_F(OverviewViewTest, OneCardInEachState) {
    const auto loaded = record("Loaded");
    const auto loading = record("Loading");
    const auto failed = record("Failed");
    const auto waiting = record("Waiting", "cloud-account");
    const auto cooldown = record("Cooldown");
    makePage({loaded, loading, failed, waiting, cooldown});
    // The loaded card's answer is applied only once its worker posts it, after the fetch returned.
    settle([this, loaded, failed, cooldown, waiting] {
        const auto& s = model_->catalog().snapshots();
        return s.contains(failed.id) && !s.at(failed.id).isLoading && s.contains(cooldown.id) &&
               !s.at(cooldown.id).isLoading && s.contains(waiting.id) && !s.at(waiting.id).isLoading &&
               s.contains(loaded.id) && !s.at(loaded.id).isLoading && fetch_.answers_ >= 1;
    });
    ASSERT_FALSE(page_->showsEmptyView());
    ASSERT_EQ(list().cards().size(), 5u);

    auto& loadedCard = card(loaded);
    EXPECT_EQ(part<QLabel>(loadedCard, "cardName")->text(), "Loaded");
    EXPECT_EQ(part<QLabel>(loadedCard, "cardName")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<QLabel>(loadedCard, "figureValue")->text(), "88%");
    EXPECT_EQ(part<QLabel>(loadedCard, "figureCaption")->text(), "Left");
    EXPECT_TRUE(shown(loadedCard, "prominentLane"));
    EXPECT_FALSE(shown(loadedCard, "failureLine"));
    EXPECT_FALSE(shown(loadedCard, "refreshingIndicator"));
    EXPECT_FALSE(shown(loadedCard, "expandedSection"));

    auto& loadingCard = card(loading);
    EXPECT_TRUE(shown(loadingCard, "refreshingIndicator"));
    EXPECT_EQ(part(loadingCard, "refreshingIndicator")->accessibleName(), "Refreshing usage");
    EXPECT_FALSE(shown(loadingCard, "headerFigure"));
    EXPECT_FALSE(shown(loadingCard, "noData"));
    EXPECT_FALSE(shown(loadingCard, "prominentLane"));

    // A connection synced without its credentials here shows its name and its failure, and its card
    // holds no more: a library of thousands of them holds a card for each.
    for (const char* unseen : {"headerFigure", "prominentLane", "refreshingIndicator", "noData", "expandedSection"})
        EXPECT_EQ(card(waiting).findChild<QWidget*>(unseen), nullptr) << unseen;

    // Failures keep the card and say so in one line; the message shows once the card is open.
    const std::pair<AccountConnectionRecord, std::string> failures[] = {
        {failed, "<b>Server</b> said no"},
        {waiting, *model_->catalog().snapshots().at(waiting.id).errorMessage},
        {cooldown, UsageRequestCooldownError(kNow).message()},
    };
    for (const auto& [connection, message] : failures) {
        SCOPED_TRACE(connection.name);
        auto& failing = card(connection);
        EXPECT_TRUE(shown(failing, "failureLine"));
        EXPECT_FALSE(shown(failing, "refreshingIndicator"));
        EXPECT_FALSE(shown(failing, "noData"));
        click(part(failing, "cardHeader"));
        EXPECT_EQ(expanded_, connection.id);
        EXPECT_FALSE(shown(failing, "failureLine"));
        ASSERT_TRUE(shown(failing, "failureBlock"));
        EXPECT_EQ(part<QLabel>(failing, "failureMessage")->text().toStdString(), message);
        EXPECT_EQ(part<QLabel>(failing, "failureMessage")->textFormat(), Qt::PlainText);
        EXPECT_TRUE(part<QPushButton>(failing, "tryAgain")->isEnabled());
    }
    EXPECT_FALSE(waiting.cloudAccount->empty());
}

TEST_F(OverviewViewTest, OneCardOpenAtATimeAndTryAgainRefreshesOneConnection) {
    const auto first = record("First");
    const auto failed = record("Failed");
    makePage({first, failed});
    settleRefresh();

    click(part(card(first), "cardHeader"));
    EXPECT_EQ(expanded_, first.id);
    EXPECT_TRUE(card(first).isExpanded());
    click(part(card(failed), "cardHeader"));
    EXPECT_EQ(expanded_, failed.id);
    EXPECT_FALSE(card(first).isExpanded());
    EXPECT_TRUE(card(failed).isExpanded());
    EXPECT_TRUE(closes(card(first)));
    EXPECT_TRUE(opens(card(failed)));

    const int answersBefore = fetch_.answers_;
    fetch_.failing_ = false;
    click(part(card(failed), "tryAgain"));
    // The retry marks the one connection loading, then its figures arrive.
    settle([this, failed] {
        const auto& s = model_->catalog().snapshots();
        return !s.at(failed.id).isLoading && !s.at(failed.id).errorMessage;
    });
    EXPECT_EQ(fetch_.answers_, answersBefore + 1);
    EXPECT_FALSE(shown(card(failed), "failureBlock"));
    EXPECT_EQ(part<QLabel>(card(failed), "figureValue")->text(), "88%");

    click(part(card(failed), "cardHeader"));
    EXPECT_EQ(expanded_, std::nullopt);
    EXPECT_FALSE(card(failed).isExpanded());
}

// The opened card ends whole in view (its top, when it is taller than the view), whether it opened
// at once or grew while the list scrolled, whether a click or a link opened it, and while another
// card closes above it; a link to the card open already brings it back from where the list was
// scrolled. So too on a loaded machine, whose next frame comes late: the card and the scroll then
// end their motion in the same frame, before the layout has given the card its last few pixels.
TEST_F(OverviewViewTest, AnOpenedCardIsScrolledIntoViewOnceItHasGrown) {
    testing::HandDrivenAnimations animations;
    struct Case {
        const char* name;
        bool reducedMotion;
        int viewHeight;
        bool byLink;
        bool openAlready = false;
        // The first card is open, and closes as the last one opens.
        bool firstOpen = false;
    };
    const Case cases[] = {Case{"at once", true, 640, false},
                          Case{"growing", false, 640, false},
                          Case{"taller than the view", false, 150, false},
                          Case{"link, at once", true, 640, true},
                          Case{"link, growing", false, 640, true},
                          Case{"link, open already", false, 640, true, true},
                          Case{"link, open already, at once", true, 640, true, true},
                          Case{"another closing above, at once", true, 640, false, false, true},
                          Case{"another closing above, growing", false, 640, false, false, true}};
    // Frames of 16 ms, or the whole motion passing before the next frame.
    for (const int frameMs : {16, 1000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", frames of " + std::to_string(frameMs) + " ms");
            std::vector<AccountConnectionRecord> library;
            for (int i = 0; i < 7; ++i) library.push_back(record("Account " + std::to_string(i)));
            // The last card opens on a second lane and a Details row.
            library.push_back(record("Flaky"));
            makePage(library, false, 0, c.reducedMotion);
            page_->resize(900, c.viewHeight);
            settleRefresh();
            // Every card made and the column laid out: a slow machine fills the list over several turns.
            list().cards();
            QWidget* viewport = list().viewport();
            ASSERT_TRUE(untilShown([&] { return list().widget()->height() > viewport->height(); }));

            QuotaCard& last = card(library.back());
            if (c.firstOpen) {
                click(part(card(library.front()), "cardHeader"));
                ASSERT_TRUE(runMotion(animations, frameMs));
            }
            if (c.openAlready) {
                click(part(last, "cardHeader"));
                ASSERT_TRUE(runMotion(animations, frameMs));
                list().verticalScrollBar()->setValue(0);
                QApplication::processEvents();
                ASSERT_GE(last.mapTo(viewport, QPoint(0, 0)).y(), viewport->height()) << "the card is out of view";
            }
            if (c.byLink) {
                // As the window does for a link or a desktop widget's click.
                list().revealAgain();
                expanded_ = library.back().id;
                list().reload();
            } else {
                click(part(last, "cardHeader"));
            }
            ASSERT_TRUE(last.isExpanded());
            ASSERT_TRUE(runMotion(animations, frameMs));

            const QRect shown = QRect(last.mapTo(viewport, QPoint(0, 0)), last.size());
            if (last.height() <= viewport->height()) {
                EXPECT_GE(shown.top(), 0);
                EXPECT_LE(shown.bottom(), viewport->height() - 1);
            } else {
                EXPECT_EQ(shown.top(), 0);
            }
            const bool taller = last.height() > viewport->height();
            EXPECT_EQ(taller, c.viewHeight < 300) << last.height() << " in " << viewport->height();
            page_.reset();
            host_.reset();
            model_.reset();
            expanded_.reset();
        }
    }
}

// The scroll to an opened card moves in one even motion, the eased course from where the list was to
// where the card will be whole: it does not hold back while the card starts to grow and then leap
// to catch up with it, in a window of any height, whether a click or a link opened the card.
TEST_F(OverviewViewTest, TheScrollToAnOpenedCardMovesEvenly) {
    testing::HandDrivenAnimations animations;
    struct Case {
        const char* name;
        int viewHeight;
        bool byLink;
        bool firstOpen = false;
    };
    for (const Case& c :
         {Case{"tall window", 640, false}, Case{"short window", 300, false}, Case{"short window, by a link", 300, true},
          Case{"very short window", 200, false}, Case{"another closing above", 300, false, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<AccountConnectionRecord> library;
        for (int i = 0; i < 7; ++i) library.push_back(record("Account " + std::to_string(i)));
        library.push_back(record("Flaky"));
        makePage(library);
        page_->resize(900, c.viewHeight);
        settleRefresh();
        QApplication::processEvents();
        QScrollBar* bar = list().verticalScrollBar();
        if (c.firstOpen) {
            click(part(card(library.front()), "cardHeader"));
            ASSERT_TRUE(runMotion(animations, 16));
        }
        const int from = bar->value();

        if (c.byLink) {
            list().revealAgain();
            expanded_ = library.back().id;
            list().reload();
        } else {
            click(part(card(library.back()), "cardHeader"));
        }
        std::vector<int> positions{bar->value()};
        ASSERT_TRUE(runMotion(animations, 16, [&] { positions.push_back(bar->value()); }));
        const int to = bar->value();
        ASSERT_GT(to - from, 100) << "the card was out of view";

        // Each frame where the eased course has the scroll then (1 − (1 − t)³ of the way), and no
        // step larger than the course's first and largest: 3 × 16 / 500 of the way, and a pixel.
        // The motion starts with the first frame its animation gets, the event loop's next turn after
        // the opening at the latest.
        std::size_t began = 0;
        while (began + 1 < positions.size() && positions[began + 1] == from) ++began;
        EXPECT_LE(began, 1u) << "the scroll held back";
        const double largestStep = (to - from) * 3.0 * 16 / ScrollReveal::kDurationMs + 1;
        for (std::size_t frame = began + 1; frame < positions.size(); ++frame) {
            const double t = std::min(1.0, static_cast<double>(frame - began) * 16 / ScrollReveal::kDurationMs);
            const double course = from + (to - from) * (1 - std::pow(1 - t, 3));
            EXPECT_NEAR(positions[frame], course, 3) << "frame " << frame;
            EXPECT_LE(std::abs(positions[frame] - positions[frame - 1]), largestStep) << "frame " << frame;
            EXPECT_GE(positions[frame], positions[frame - 1]) << "frame " << frame << " went back";
        }
        page_.reset();
        host_.reset();
        model_.reset();
        expanded_.reset();
    }
}

// While a card opened from elsewhere is being scrolled to, the user's own scroll or a move to
// another card ends the reveal at once: the list stays where the user took it. Focus that Qt hands
// on (as if by Tab) from a focused part being hidden is no move of the user's: the reveal goes on.
TEST_F(OverviewViewTest, TheUsersOwnScrollEndsTheRevealAtOnce) {
    struct Case {
        const char* name;
        std::function<void(QuotaList&, QuotaCard& first)> act;
        bool endsIt = true;
        // Before the card is opened.
        std::function<void(QuotaCard& first)> before = nullptr;
    };
    const auto send = [](QWidget* to, QEvent&& event) { QApplication::sendEvent(to, &event); };
    const Case cases[] = {
        {"wheel",
         [&](QuotaList& list, QuotaCard&) {
             const QPointF at(list.viewport()->width() / 2.0, 40);
             send(list.viewport(), QWheelEvent(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
         }},
        {"scroll bar",
         [&](QuotaList& list, QuotaCard&) {
             QScrollBar* bar = list.verticalScrollBar();
             const QPointF at(bar->width() / 2.0, bar->height() * 0.75);
             send(bar, QMouseEvent(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier));
             send(bar, QMouseEvent(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                   Qt::NoModifier));
         }},
        {"page down key",
         [&](QuotaList& list, QuotaCard&) {
             send(&list, QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier));
             send(&list, QKeyEvent(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier));
         }},
        {"focus to another card",
         [&](QuotaList&, QuotaCard& first) { part(first, "cardHeader")->setFocus(Qt::TabFocusReason); }},
        {"focus handed on from a part being hidden",
         [&](QuotaList&, QuotaCard& first) { part(first, "cardHeader")->hide(); }, false,
         [&](QuotaCard& first) { part(first, "cardHeader")->setFocus(Qt::TabFocusReason); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AccountConnectionRecord> library;
        for (int i = 0; i < 20; ++i) library.push_back(record("Account " + std::to_string(i)));
        makePage(library);
        settleRefresh();
        // Every card made and the column laid out, the last card placed and the bar's range over
        // the whole column: a slow machine fills the list over several turns, a bar without a range
        // ignores a press, and a short one would take a page click to its end.
        list().cards();
        QScrollBar* bar = list().verticalScrollBar();
        QuotaCard& last = card(library.back());
        ASSERT_TRUE(untilShown([&] {
            const int column = list().widget()->height() - list().viewport()->height();
            return last.mapTo(list().widget(), QPoint()).y() > 0 && bar->maximum() > 0 && bar->maximum() >= column;
        }));
        ASSERT_EQ(bar->value(), 0);
        if (c.before) {
            c.before(card(library.front()));
            QApplication::processEvents();
        }

        // Opened by a link, as a desktop widget's click opens the window on a card.
        expanded_ = library.back().id;
        list().reload();
        ASSERT_TRUE(list().isRevealing());
        c.act(list(), card(library.front()));
        QApplication::processEvents();
        if (!c.endsIt) {
            EXPECT_TRUE(list().isRevealing());
            ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isRevealing(); }));
            QuotaCard& opened = card(library.back());
            const QRect shown(opened.mapTo(list().viewport(), QPoint()), opened.size());
            EXPECT_TRUE(list().viewport()->rect().contains(shown)) << "the opened card is in view";
            page_.reset();
            host_.reset();
            model_.reset();
            expanded_.reset();
            continue;
        }
        EXPECT_FALSE(list().isRevealing());
        const int taken = bar->value();

        // Well past the reveal's half second, the scroll is still the user's.
        QElapsedTimer waited;
        waited.start();
        testing::processEventsUntil([&] { return waited.elapsed() > 2 * ScrollReveal::kDurationMs; }, 3000);
        EXPECT_EQ(bar->value(), taken);
        EXPECT_LT(bar->value(), bar->maximum()) << "the reveal would have gone to the end";
        page_.reset();
        host_.reset();
        model_.reset();
        expanded_.reset();
    }
}

// The painter warnings Qt gives while the overview paints: each is a part it left blank.
std::vector<std::string>& painterWarnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

// What an opening card shows under its header is drawn while the card grows, dimmed lanes too: a
// part with an effect of its own inside the fading section must not stop the painting.
TEST_F(OverviewViewTest, AnOpeningCardDrawsItsPartsWhileItGrows) {
    // Time passes by hand, so a slow machine cannot let a card finish growing before it is looked at.
    testing::HandDrivenAnimations animations;
    const auto flaky = record("Flaky");
    struct Case {
        const char* name;
        bool demo;
        bool failed;
    };
    for (const Case& c : {Case{"demo cards", true, false}, Case{"lanes dimmed after a failed refresh", false, true}}) {
        SCOPED_TRACE(c.name);
        makePage({flaky});
        settleRefresh();
        if (c.failed) {
            fetch_.flakyFails_ = true;
            model_->catalog().refresh(flaky.id);
            settle([this, flaky] {
                const auto& snapshot = model_->catalog().snapshots().at(flaky.id);
                return !snapshot.isLoading && snapshot.errorMessage;
            });
        }
        model_->setIsDemoMode(c.demo);
        QApplication::processEvents();

        painterWarnings().clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
                if (message.startsWith("QPainter")) painterWarnings().push_back(message.toStdString());
            });
        for (auto* opening : list().cards()) {
            SCOPED_TRACE(opening->account().connection.name);
            click(part(*opening, "cardHeader"));
            EXPECT_TRUE(ExpandCollapse::of(part(*opening, "expandedSection"))->isRunning());
            EXPECT_TRUE(runMotion(animations, 16));
            EXPECT_TRUE(shown(*opening, "expandedSection"));
        }
        qInstallMessageHandler(previous);
        EXPECT_EQ(painterWarnings(), std::vector<std::string>{});
        page_.reset();
        host_.reset();
        model_.reset();
        expanded_.reset();
        fetch_.flakyFails_ = false;
    }
}

// The "Details" chevron turns with the rows it opens, not ahead of them.
TEST_F(OverviewViewTest, TheDetailsChevronTurnsWithItsRows) {
    makePage({});
    model_->setIsDemoMode(true);
    QApplication::processEvents();
    QuotaDetails* details = nullptr;
    for (auto* c : list().cards()) {
        click(part(*c, "cardHeader"));
        ASSERT_TRUE(opens(*c));
        details = c->findChild<QuotaDetails*>();
        if (details && details->isVisibleTo(c)) break;
        details = nullptr;
    }
    ASSERT_NE(details, nullptr);
    auto* rows = ExpandCollapse::of(details->findChild<QWidget*>("detailRows"));
    for (const double end : {90.0, 0.0}) {
        details->toggle();
        ASSERT_TRUE(rows->isRunning());
        rows->seek(0.5);
        EXPECT_NEAR(details->chevronTurn(), 45, 1);
        rows->resume();
        ASSERT_TRUE(testing::processEventsUntil([rows] { return !rows->isRunning(); }));
        EXPECT_EQ(details->chevronTurn(), end);
    }
}

TEST_F(OverviewViewTest, RenameAndDisconnectGoThroughTheCatalog) {
    const auto keep = record("Keep");
    const auto gone = record("Gone");
    makePage({keep, gone});
    settleRefresh();

    menuAction(card(keep), "Rename\u2026")->trigger();
    auto* rename = openDialog<QInputDialog>();
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->textValue(), "Keep");
    rename->setTextValue("  Work <i>account</i> ");
    rename->accept();
    QApplication::processEvents();
    EXPECT_EQ(model_->catalog().connection(keep.id)->name, "Work <i>account</i>");
    EXPECT_EQ(part<QLabel>(card(keep), "cardName")->text(), "Work <i>account</i>");

    menuAction(card(gone), "Disconnect\u2026")->trigger();
    auto* confirm = openDialog<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    QAbstractButton* disconnect = nullptr;
    for (auto* button : confirm->buttons())
        if (confirm->buttonRole(button) == QMessageBox::DestructiveRole) disconnect = button;
    ASSERT_NE(disconnect, nullptr);
    disconnect->click();
    QApplication::processEvents();
    EXPECT_FALSE(model_->catalog().connection(gone.id));
    EXPECT_EQ(list().card(gone.id), nullptr);
    EXPECT_EQ(list().cards().size(), 1u);
    // The column is laid out again with the card left only, no item kept for the one deleted.
    QApplication::processEvents();
    EXPECT_EQ(list().findChildren<QuotaCard*>().size(), 1);
}

// A window shown at start makes the cards of its first screen before it shows, and the others once
// the list is first painted, or as soon as anyone asks for the cards; in list order either way.
TEST_F(OverviewViewTest, CardsBelowTheFirstScreenFollowTheFirstPaintOrAQuestion) {
    for (const bool painted : {true, false}) {
        SCOPED_TRACE(painted ? "painted" : "asked");
        std::vector<AccountConnectionRecord> library;
        std::vector<std::string> names;
        for (int i = 0; i < 9; ++i) {
            library.push_back(record("Account " + std::to_string(i)));
            names.push_back(library.back().name);
        }
        makePage(library, false, 240);
        const auto made = [this] { return static_cast<std::size_t>(list().findChildren<QuotaCard*>().size()); };
        EXPECT_GE(made(), 1U);
        EXPECT_LT(made(), library.size()) << "every card was made before the window showed";
        if (painted) {
            ASSERT_TRUE(testing::processEventsUntil([&] { return made() == library.size(); }));
        }
        std::vector<std::string> shown;
        for (auto* c : list().cards()) shown.push_back(c->account().connection.name);
        EXPECT_EQ(shown, names);
        EXPECT_EQ(made(), library.size());
        page_.reset();
        host_.reset();
        model_.reset();
    }
}

// Filling in behind the first screen makes each card once, a slice at a time, without going through
// the cards made before; the refreshes that follow go through the cards they change and no other.
TEST_F(OverviewViewTest, FillingAndRefreshingGoThroughOnlyTheCardsTheyMakeOrChange) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 300; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library, false, 240);
    const auto made = [this] { return static_cast<std::size_t>(list().findChildren<QuotaCard*>().size()); };
    ASSERT_LT(made(), library.size());
    ASSERT_TRUE(testing::processEventsUntil([&] { return made() == library.size(); }));
    EXPECT_EQ(list().cardVisits(), library.size());

    const auto updates = list().cardUpdates();
    const auto visits = list().cardVisits();
    settleRefresh();
    // Cards away from the view follow a large update a slice at a time.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling(); }));
    EXPECT_GE(list().cardUpdates() - updates, library.size()) << "every connection got its first snapshot";
    EXPECT_EQ(list().cardVisits() - visits, list().cardUpdates() - updates);
}

// Refresh answers change cards already made: the column is laid out once for the cards whose
// height changed, not once per part a card shows or hides, and not at all when every card keeps
// its height.
TEST_F(OverviewViewTest, RefreshAnswersLayTheColumnOutOnlyWhenACardChangesItsHeight) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 300; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library);
    const auto made = [this] { return static_cast<std::size_t>(list().findChildren<QuotaCard*>().size()); };
    ASSERT_TRUE(testing::processEventsUntil([&] { return made() == library.size() && !list().isFilling(); }));
    QApplication::processEvents();
    // Every connection's answer at once, as one update of the list.
    const auto answer = [&](double usedPercent) {
        std::map<Uuid, ConnectionUsageSnapshot> snapshots;
        for (const auto& r : library) {
            ConnectionUsageSnapshot snapshot;
            snapshot.weeklyUsedPercent = usedPercent;
            snapshot.resetAt = kNow.adding(3 * 86400);
            snapshot.lastUpdated = kNow;
            snapshots[r.id] = snapshot;
        }
        const auto updates = list().cardUpdates();
        model_->catalog().setSnapshots(std::move(snapshots));
        QApplication::processEvents();
        // Cards away from the view follow a large update a slice at a time; the column is judged once
        // the layout those slices owe has been done.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }));
        EXPECT_EQ(list().cardUpdates() - updates, library.size());
    };

    // The first answers show each card's figures and lanes where it was loading.
    auto placements = list().cardPlacements();
    answer(12);
    EXPECT_GT(list().cardPlacements() - placements, 0u) << "the cards grew";
    // A handful of passes while the column, the summary and the scroll range settle, not one per
    // part a card shows (hundreds here).
    EXPECT_LE(list().cardPlacements() - placements, 10 * library.size());
    for (QuotaCard* c : list().cards()) EXPECT_TRUE(inPlace(*c)) << c->account().connection.name;

    // New figures in the same parts: no card moves.
    placements = list().cardPlacements();
    answer(17);
    EXPECT_EQ(list().cardPlacements() - placements, 0u);
    for (QuotaCard* c : list().cards()) EXPECT_TRUE(inPlace(*c)) << c->account().connection.name;
}

// A large update gives the cards away from the view their accounts a slice at a time; whatever
// the user scrolls to before its slice has come shows its new account as soon as it is in view.
TEST_F(OverviewViewTest, CardsScrolledToBeforeTheirSliceShowTheirNewAccount) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 1000; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library);
    const auto made = [this] { return static_cast<std::size_t>(list().findChildren<QuotaCard*>().size()); };
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return made() == library.size() && !list().isFilling() && !list().awaitsLayout(); }));
    std::map<Uuid, ConnectionUsageSnapshot> snapshots;
    for (const auto& r : library) {
        ConnectionUsageSnapshot snapshot;
        snapshot.weeklyUsedPercent = 37;
        snapshot.resetAt = kNow.adding(3 * 86400);
        snapshot.lastUpdated = kNow;
        snapshots[r.id] = snapshot;
    }
    model_->catalog().setSnapshots(std::move(snapshots));
    QApplication::processEvents();
    ASSERT_TRUE(list().isFilling()) << "every card was given its account at once";
    const auto cardsInView = [this] {
        std::vector<QuotaCard*> seen;
        for (QuotaCard* c : list().findChildren<QuotaCard*>()) {
            const QRect at(c->mapTo(list().viewport(), QPoint(0, 0)), c->size());
            if (c->isVisible() && at.intersects(list().viewport()->rect())) seen.push_back(c);
        }
        return seen;
    };
    QScrollBar* bar = list().verticalScrollBar();
    for (const int value : {bar->maximum() / 3, bar->maximum() * 2 / 3, bar->maximum()}) {
        bar->setValue(value);
        QApplication::processEvents();
        ASSERT_TRUE(list().isFilling()) << "the slices gave every card its account before the scroll was judged";
        const auto seen = cardsInView();
        ASSERT_FALSE(seen.empty());
        for (const QuotaCard* c : seen)
            EXPECT_EQ(c->account().snapshot.weeklyUsedPercent, 37) << c->account().connection.name << " at " << value;
    }
}

// A refresh of thousands answers one connection a turn. Here 2,000 answers come one a turn, each
// changing the height of its card (its failure line comes and goes): the column is laid out once a
// frame (and at once for a card in view), not once an answer, each time moving only the cards near
// the view, and once the answers pause every card is where the column's layout puts it, with the
// scroll reaching the last.
TEST_F(OverviewViewTest, AnswersLayTheColumnOutOnceAFrameNotOnceAnAnswer) {
    constexpr int kRounds = 5;
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 400; ++i) library.push_back(record("Account " + std::to_string(i)));
    // The first refresh fails everywhere: each card shows its failure line and no lane.
    fetch_.everyoneFails_ = true;
    makePage(library);
    settleRefresh();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }, 120'000));
    const auto cards = list().cards();
    ASSERT_EQ(cards.size(), library.size());
    std::map<QuotaCard*, int> heightBefore;
    std::size_t inView = 0;
    // Near the view: within a view's height of it.
    const QRect seen = list().viewport()->rect();
    const QRect near = seen.adjusted(0, -seen.height(), 0, seen.height());
    std::size_t nearView = 0;
    for (QuotaCard* c : cards) {
        heightBefore[c] = c->height();
        const QRect at(c->mapTo(list().viewport(), QPoint(0, 0)), c->size());
        if (at.intersects(seen)) ++inView;
        if (at.intersects(near)) ++nearView;
    }
    ASSERT_GT(inView, 0u);
    ASSERT_LT(3 * nearView, library.size());

    const auto layouts = list().columnLayouts();
    const auto updates = list().cardUpdates();
    const auto placements = list().cardPlacements();
    // Rounds of answers that succeed (the failure line goes, the lane comes) and fail (the line
    // comes back), ending with success.
    for (int round = 0; round < kRounds; ++round) {
        fetch_.everyoneFails_ = round % 2 == 1;
        for (const auto& r : library) {
            model_->catalog().refresh(r.id);
            ASSERT_TRUE(queue_.drainUntil([&] { return model_->catalog().refreshingIDs().empty(); }));
            // The turn of the event loop that follows each answer, without the frame's timer.
            QCoreApplication::sendPostedEvents();
        }
    }
    const auto answers = kRounds * library.size();
    EXPECT_GE(list().cardUpdates() - updates, answers);
    const auto duringAnswers = list().columnLayouts() - layouts;
    EXPECT_LE(duringAnswers, 2 * kRounds * inView + 2)
        << "laid out " << duringAnswers << " times for " << answers << " answers";
    // Each of those layouts moves the cards near the view (where they are, or where they belong):
    // the cards below a changed one wait until the answers pause, rather than all of them moving
    // at each layout.
    const auto movedDuringAnswers = list().cardPlacements() - placements;
    EXPECT_LE(movedDuringAnswers, 2 * duringAnswers * nearView)
        << movedDuringAnswers << " cards moved in " << duringAnswers << " layouts";

    // The next frames lay the column out for all of them: a few layouts while it settles (a layout
    // that moves the scroll range may ask for one more frame), never one per answer.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list().awaitsLayout(); }));
    EXPECT_LE(list().columnLayouts() - layouts, duringAnswers + 5);
    for (QuotaCard* c : cards) {
        EXPECT_NE(c->height(), heightBefore[c]) << c->account().connection.name;
        EXPECT_TRUE(inPlace(*c)) << c->account().connection.name;
    }
    QWidget* column = cards.front()->parentWidget();
    EXPECT_LT(cards.back()->geometry().bottom(), column->height());
    EXPECT_EQ(list().verticalScrollBar()->maximum(), list().widget()->height() - list().viewport()->height());
}

// A library that arrives whole, and a refresh of thousands that starts hundreds of connections in one
// turn, are spread over the turns of the event loop: each turn makes, or gives its account to, at most
// a slice's worth of cards besides those in view, which an update gives theirs at once, and so do
// cards that scroll into view before their slice. Every card comes to show its account, given it
// once.
TEST_F(OverviewViewTest, ALargeUpdateIsSpreadOverTurnsWithWhatIsSeenFirst) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 400; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library);
    const auto made = [this] { return list().findChildren<QuotaCard*>(); };
    EXPECT_LE(static_cast<std::size_t>(made().size()), QuotaList::kCardsPerSlice);
    // The wait below wakes now and then, so that the hang guard is looked at.
    QTimer wake;
    wake.start(100);
    QElapsedTimer filling;
    filling.start();
    while (list().isFilling()) {
        ASSERT_LT(filling.elapsed(), testing::kHangGuardMs) << "hang guard: the list never finished filling";
        const auto before = made().size();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_LE(static_cast<std::size_t>(made().size() - before), QuotaList::kCardsPerSlice);
    }
    ASSERT_EQ(static_cast<std::size_t>(made().size()), library.size());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list().awaitsLayout(); }));

    const auto inView = [this](const QuotaCard* c) {
        return QRect(c->mapTo(list().viewport(), QPoint(0, 0)), c->size()).intersects(list().viewport()->rect());
    };
    const auto shows = [](const QuotaCard* c, double usedPercent) {
        return c->account().snapshot.weeklyUsedPercent == usedPercent;
    };
    // Every connection's answer in one update, as a refresh's start is.
    const auto answerAll = [&](double usedPercent) {
        std::map<Uuid, ConnectionUsageSnapshot> snapshots;
        for (const auto& r : library) {
            ConnectionUsageSnapshot snapshot;
            snapshot.weeklyUsedPercent = usedPercent;
            snapshot.resetAt = kNow.adding(3 * 86400);
            snapshot.lastUpdated = kNow;
            snapshots[r.id] = snapshot;
        }
        model_->catalog().setSnapshots(std::move(snapshots));
    };
    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "scrolled meanwhile" : "left alone");
        const double used = scrolled ? 30 : 12;
        std::size_t seen = 0;
        for (const QuotaCard* c : made()) seen += inView(c) ? 1 : 0;
        ASSERT_GT(seen, 0U);
        const auto updates = list().cardUpdates();
        answerAll(used);
        // The turn that hears of it, without the timers of the slices that follow.
        QCoreApplication::sendPostedEvents();
        EXPECT_LE(list().cardUpdates() - updates, seen + QuotaList::kCardsPerSlice);
        ASSERT_TRUE(list().isFilling()) << "every card was given its account in one turn";
        for (const QuotaCard* c : made()) EXPECT_TRUE(!inView(c) || shows(c, used)) << c->account().connection.name;
        if (scrolled) {
            QScrollBar* scroll = list().verticalScrollBar();
            scroll->setValue(scroll->maximum() / 2);
            for (const QuotaCard* c : made()) EXPECT_TRUE(!inView(c) || shows(c, used)) << c->account().connection.name;
        }
        QTimer wake;
        wake.start(100);
        QElapsedTimer filling;
        filling.start();
        while (list().isFilling()) {
            ASSERT_LT(filling.elapsed(), testing::kHangGuardMs) << "hang guard: the list never finished filling";
            const auto before = list().cardUpdates();
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            EXPECT_LE(list().cardUpdates() - before, seen + QuotaList::kCardsPerSlice);
        }
        EXPECT_EQ(list().cardUpdates() - updates, library.size());
        for (const QuotaCard* c : made()) EXPECT_TRUE(shows(c, used)) << c->account().connection.name;
        ASSERT_TRUE(testing::processEventsUntil([&] { return !list().awaitsLayout(); }));
        for (const QuotaCard* c : made()) EXPECT_TRUE(inPlace(*c)) << c->account().connection.name;
    }
}

// A change of look (here the Theme setting, as the Settings page writes it) colours the page in
// place: a list scrolled to its end stays there, an open card stays open, the focused control keeps
// the focus, and no card is made anew.
TEST_F(OverviewViewTest, AChangeOfLookKeepsTheReadersPlace) {
    enum class Place { scrolledToTheEnd, cardOpen, controlFocused };
    for (const Place place : {Place::scrolledToTheEnd, Place::cardOpen, Place::controlFocused}) {
        SCOPED_TRACE(static_cast<int>(place));
        const auto library = openLaidOutPage(12);
        ASSERT_FALSE(HasFailure());
        QScrollBar* scroll = list().verticalScrollBar();
        QWidget* focused = nullptr;
        switch (place) {
            case Place::scrolledToTheEnd:
                scroll->setValue(scroll->maximum());
                ASSERT_GT(scroll->value(), 0);
                break;
            case Place::cardOpen:
                list().toggleExpansion(library[4].id);
                ASSERT_TRUE(opens(card(library[4])));
                ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isRevealing(); }));
                break;
            case Place::controlFocused:
                focused = part(card(library[6]), "cardHeader");
                focused->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(testing::processEventsUntil([&] { return focused->hasFocus(); }));
                break;
        }
        QApplication::processEvents();
        const int scrolled = scroll->value();
        std::vector<QPointer<QuotaCard>> before;
        for (QuotaCard* c : list().cards()) before.emplace_back(c);

        AppearanceService& appearance = *host_->environment().appearance;
        const bool toDark = !appearance.theme().dark;
        storeAppTheme(PreferencesSuite::standard().get(), toDark ? AppTheme::dark : AppTheme::light);
        ASSERT_TRUE(testing::processEventsUntil([&] { return appearance.theme().dark == toDark; }));
        QApplication::processEvents();

        const auto after = list().cards();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i], before[i].data()) << "card " << i << " made anew";
        // Each text of a card, its lane's too, is drawn in its role's colour of the new look.
        const std::pair<const char*, ThemeColor> texts[] = {{"cardName", ThemeColor::primaryText},
                                                            {"figureValue", ThemeColor::primaryText},
                                                            {"figureCaption", ThemeColor::secondaryText},
                                                            {"laneFooter", ThemeColor::secondaryText}};
        for (const auto& [name, role] : texts) {
            auto* text = part<QLabel>(card(library[6]), name);
            ASSERT_NE(text, nullptr) << name;
            EXPECT_EQ(text->palette().color(text->foregroundRole()), host_->environment().color(role)) << name;
        }
        EXPECT_EQ(scroll->value(), scrolled);
        switch (place) {
            case Place::scrolledToTheEnd:
                EXPECT_EQ(scroll->value(), scroll->maximum());
                break;
            case Place::cardOpen:
                EXPECT_EQ(expanded_, library[4].id);
                EXPECT_TRUE(card(library[4]).isExpanded());
                EXPECT_TRUE(shown(card(library[4]), "expandedSection"));
                break;
            case Place::controlFocused:
                EXPECT_TRUE(focused->hasFocus());
                EXPECT_EQ(QApplication::focusWidget(), focused);
                break;
        }
        page_.reset();
        host_.reset();
        model_.reset();
        expanded_.reset();
    }
}

// A key DeepSeek refused is mended only by another: after the catalog's refresh, the open card's
// failure offers "Reconnect", which opens the connect sheet for DeepSeek; a refusal of another kind
// offers "Try Again", which refreshes.
TEST_F(OverviewViewTest, ARefusedKeyOffersReconnectAndOtherFailuresTryAgain) {
    auto refused = record("Refused");
    refused.providerRaw = "deepseek";
    auto busy = record("Busy");
    busy.providerRaw = "deepseek";
    makePage({refused, busy});
    settleRefresh();
    struct Case {
        const AccountConnectionRecord& connection;
        const char* button;
        bool opensConnectSheet;
    };
    const Case cases[] = {{busy, "Try Again", false}, {refused, "Reconnect", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection.name);
        EXPECT_EQ(model_->catalog().snapshots().at(c.connection.id).failureKind,
                  c.opensConnectSheet ? UsageFailureKind::refusedCredential : UsageFailureKind::other);
        QuotaCard& shown = card(c.connection);
        if (!shown.isExpanded()) list().toggleExpansion(c.connection.id);
        ASSERT_TRUE(opens(shown));
        auto* button = part<QPushButton>(shown, "tryAgain");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), c.button);
        button->click();
        EXPECT_EQ(model_->isConnectPresented(), c.opensConnectSheet);
        if (c.opensConnectSheet) EXPECT_EQ(model_->connectingProvider(), UsageProvider::deepseek);
        EXPECT_EQ(model_->catalog().snapshots().at(c.connection.id).isLoading, !c.opensConnectSheet)
            << "Try Again refreshes the connection";
        settle([this, &c] { return !model_->catalog().snapshots().at(c.connection.id).isLoading; });
    }
}

// Tab from the page's header into a list scrolled to its end lands on the first card, and the list
// scrolls it into view (the other ways in are tested with the shared mechanism).
TEST_F(OverviewViewTest, TabIntoAListScrolledAwayShowsTheFirstCard) {
    openLaidOutPage(12);
    ASSERT_FALSE(HasFailure());
    QScrollBar* scroll = list().verticalScrollBar();
    scroll->setValue(scroll->maximum());
    QWidget* first = part(*list().cards().front(), "cardHeader");
    const auto seen = [&] {
        return list().viewport()->rect().contains(QRect(first->mapTo(list().viewport(), QPoint(0, 0)), first->size()));
    };
    ASSERT_FALSE(seen());

    QWidget* outside = page_->syncButton();
    outside->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(outside->hasFocus());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(outside, &tab);
    QApplication::processEvents();
    ASSERT_TRUE(first->hasFocus());
    EXPECT_TRUE(seen());
}

// An opened card's own controls come in the Tab order right after its header, before the cards
// below it, though they are made only when the card first opens (after those cards).
TEST_F(OverviewViewTest, AnOpenedCardsControlsComeRightAfterItsHeaderInTheTabOrder) {
    const std::vector<AccountConnectionRecord> library = {record("Failed"), record("Flaky"), record("Other")};
    makePage(library);
    settleRefresh();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }));
    page_->activateWindow();
    ASSERT_TRUE(testing::processEventsUntil([&] { return page_->isActiveWindow(); }));
    const auto tab = [] {
        QWidget* from = QApplication::focusWidget();
        if (!from) return static_cast<QWidget*>(nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        QApplication::processEvents();
        return QApplication::focusWidget();
    };
    struct Case {
        std::size_t opened;
        std::vector<const char*> stops;  // after the header, before the next card's
    };
    const Case cases[] = {
        {0, {"tryAgain", "accountMenuButton"}},
        {1, {"detailsToggle", "accountMenuButton"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(library[c.opened].name);
        QuotaCard& opened = card(library[c.opened]);
        list().toggleExpansion(library[c.opened].id);
        ASSERT_TRUE(opens(opened));
        QWidget* header = part(opened, "cardHeader");
        header->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(header->hasFocus());
        for (const char* stop : c.stops) {
            QWidget* reached = tab();
            ASSERT_NE(reached, nullptr);
            EXPECT_EQ(reached->objectName().toStdString(), stop);
            EXPECT_TRUE(opened.isAncestorOf(reached)) << stop;
        }
        EXPECT_EQ(tab(), part(card(library[c.opened + 1]), "cardHeader"));
    }
}

// Tab and the screen reader follow the cards as drawn after the library changes order: a sync's new
// order, a connection added mid-list, one removed, and one whose card is made again mid-list, with an
// open card's own stops right after its header wherever the card went.
TEST_F(OverviewViewTest, TabAndTheScreenReaderFollowTheCardsAsDrawnAfterTheLibraryChanges) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        // The library the change leaves, by name; a name not in `before` is a new connection.
        std::vector<std::vector<std::string>> steps;
    };
    const Case cases[] = {
        {"re-sorted", {"A", "Flaky", "C"}, {{"C", "A", "Flaky"}}},
        {"added mid-list", {"A", "Flaky", "C"}, {{"A", "D", "Flaky", "C"}}},
        {"removed", {"A", "Flaky", "C", "D"}, {{"A", "C", "D"}}},
        {"made again mid-list", {"A", "Flaky", "C"}, {{"A", "C"}, {"A", "Flaky", "C"}}},
    };
    // The name of the card `widget` belongs to, and the part's own name.
    const auto nameOf = [](QWidget* widget) -> std::string {
        if (!widget) return "(none)";
        for (QWidget* above = widget; above; above = above->parentWidget()) {
            if (auto* card = qobject_cast<QuotaCard*>(above))
                return card->account().connection.name + "/" + widget->objectName().toStdString();
        }
        return widget->objectName().toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, AccountConnectionRecord> records;
        std::vector<AccountConnectionRecord> library;
        for (const auto& name : c.before) library.push_back(records[name] = record(name));
        makePage(library);
        settleRefresh();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }));
        page_->activateWindow();
        ASSERT_TRUE(testing::processEventsUntil([&] { return page_->isActiveWindow(); }));
        // The open card's stops are made as it first opens, after every card then in the list.
        list().toggleExpansion(records.at("Flaky").id);
        ASSERT_TRUE(opens(card(records.at("Flaky"))));

        std::vector<std::string> drawn;
        for (const auto& step : c.steps) {
            library.clear();
            for (const auto& name : step) {
                if (!records.contains(name)) records[name] = record(name);
                library.push_back(records.at(name));
            }
            model_->catalog().setLibraryConnections(library);
            QApplication::processEvents();
            ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }));
            drawn = step;
        }
        const auto shownCards = list().cards();
        ASSERT_EQ(shownCards.size(), drawn.size());
        std::vector<std::string> expected;
        for (QuotaCard* shownCard : shownCards) {
            expected.push_back(shownCard->account().connection.name + "/cardHeader");
            if (!shownCard->isExpanded()) continue;
            // The open part's stops as they are drawn, top to bottom.
            std::vector<QWidget*> stops;
            for (QWidget* child : shownCard->findChildren<QWidget*>()) {
                if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(shownCard) &&
                    child->objectName() != "cardHeader")
                    stops.push_back(child);
            }
            std::sort(stops.begin(), stops.end(), [shownCard](QWidget* a, QWidget* b) {
                return a->mapTo(shownCard, QPoint()).y() < b->mapTo(shownCard, QPoint()).y();
            });
            ASSERT_FALSE(stops.empty());
            for (QWidget* stop : stops) expected.push_back(nameOf(stop));
        }

        // From the control before the list, Tab goes through the cards as drawn.
        page_->syncButton()->setFocus(Qt::TabFocusReason);
        std::vector<std::string> tabbed;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QWidget* from = QApplication::focusWidget();
            ASSERT_NE(from, nullptr);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(from, &press);
            QApplication::processEvents();
            tabbed.push_back(nameOf(QApplication::focusWidget()));
        }
        EXPECT_EQ(tabbed, expected);

        // The screen reader lists the cards as they are drawn.
        QAccessibleInterface* column = QAccessible::queryAccessibleInterface(shownCards.front()->parentWidget());
        ASSERT_NE(column, nullptr);
        std::vector<std::string> listed;
        for (int i = 0; i < column->childCount(); ++i) {
            if (auto* listedCard = qobject_cast<QuotaCard*>(column->child(i)->object()))
                listed.push_back(listedCard->account().connection.name);
        }
        EXPECT_EQ(listed, drawn);

        page_.reset();
        host_.reset();
        model_.reset();
        expanded_.reset();
    }
}

// The ring round a focused "Details" runs along the control's edge; its text and chevron keep clear.
TEST_F(OverviewViewTest, TheDetailsFocusRingIsClearOfItsText) {
    const std::vector<AccountConnectionRecord> library = {record("Flaky")};
    makePage(library);
    settleRefresh();
    QuotaCard& flaky = card(library[0]);
    list().toggleExpansion(library[0].id);
    ASSERT_TRUE(opens(flaky));
    QWidget* control = part(flaky, "detailsToggle");
    ASSERT_NE(control, nullptr);
    auto* title = control->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->text(), QStringLiteral("Details"));
    // The shared ring runs along the edge; the text keeps the room every control keeps for it.
    constexpr int kClear = FocusRing::kRoom;
    const QRect text = title->geometry();
    EXPECT_GE(text.left(), kClear);
    EXPECT_LE(text.right(), control->width() - 1 - kClear - 12);  // and left of the 12-pixel chevron
    EXPECT_GE(text.top(), kClear);
    EXPECT_LE(text.bottom(), control->height() - 1 - kClear);
}

// Scrolled, the summary and the cards pass beneath the page's title: they are cut a little below it,
// at the header's edge, which shows while the list is scrolled and not at its top.
TEST_F(OverviewViewTest, TheListScrollsBeneathTheTitle) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 12; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library);
    settleRefresh();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list().isFilling() && !list().awaitsLayout(); }));
    auto* title = page_->findChild<QLabel*>("overviewTitle");
    auto* edge = page_->findChild<QWidget*>("overviewHeaderEdge");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(edge, nullptr);
    const auto box = [this](const QWidget* widget) {
        return QRect(widget->mapTo(page_.get(), QPoint(0, 0)), widget->size());
    };
    EXPECT_FALSE(edge->isVisible());
    const QRect list = box(this->list().viewport());
    for (const int scrolled : {12, 40, 90}) {
        this->list().verticalScrollBar()->setValue(scrolled);
        QApplication::processEvents();
        EXPECT_TRUE(edge->isVisible()) << scrolled;
        EXPECT_EQ(box(this->list().viewport()), list) << "the list moved as the edge showed";
        EXPECT_GE(box(edge).top() - box(title).bottom(), 8) << scrolled;
        EXPECT_LE(box(edge).bottom(), list.top()) << scrolled;
    }
    this->list().verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_FALSE(edge->isVisible());
}

// Each step of the filling leaves the cards it made in their places: whenever the list is drawn, a
// card sits below the one before it (the summary before the first) at the column's width, never
// where a new widget starts, over the summary and the others. Once the list says it is filled, the
// column holds every card and the scroll reaches the last, with no further turn of the event loop.
TEST_F(OverviewViewTest, TheListIsOnlyDrawnWithItsCardsInPlace) {
    class Watch final : public QObject {
    public:
        int drawn = 0;
        std::vector<std::string> misplaced;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* card = qobject_cast<QuotaCard*>(watched);
            if (!card || event->type() != QEvent::Paint) return false;
            ++drawn;
            if (!inPlace(*card)) misplaced.push_back(card->account().connection.name);
            return false;
        }
    };
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 300; ++i) library.push_back(record("Account " + std::to_string(i)));
    Watch watch;
    qApp->installEventFilter(&watch);
    makePage(library, false, 240);
    ASSERT_TRUE(list().isFilling());
    // One turn of the event loop at a time, so the state after the last step is what is checked.
    for (int turn = 0; list().isFilling() && turn < 100'000; ++turn)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qApp->removeEventFilter(&watch);
    ASSERT_FALSE(list().isFilling());

    EXPECT_GT(watch.drawn, 0);
    EXPECT_TRUE(watch.misplaced.empty()) << watch.misplaced.size() << " cards drawn out of place, the first "
                                         << watch.misplaced.front();
    const auto cards = list().findChildren<QuotaCard*>();
    ASSERT_EQ(cards.size(), static_cast<qsizetype>(library.size()));
    for (QuotaCard* c : cards) EXPECT_TRUE(inPlace(*c)) << c->account().connection.name;
    QWidget* column = cards.front()->parentWidget();
    const int lastBottom = column->layout()->itemAt(static_cast<int>(library.size()))->widget()->geometry().bottom();
    EXPECT_LT(lastBottom, column->height());
    EXPECT_LE(column->mapTo(list().widget(), QPoint(0, column->height())).y(), list().widget()->height());
    EXPECT_EQ(list().verticalScrollBar()->maximum(), list().widget()->height() - list().viewport()->height());
}

// A step of the filling places the cards it makes and leaves those before it alone: filling in N
// cards places about N, not every card made so far at each step. Where it puts them is where the
// column's layout puts them: laying the column out again after the filling moves no card.
TEST_F(OverviewViewTest, FillingPlacesOnlyTheCardsItMakes) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 1000; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library, false, 240);
    ASSERT_TRUE(list().isFilling());
    const auto made = [this] { return static_cast<std::size_t>(list().findChildren<QuotaCard*>().size()); };
    // Where each card was after the last step before the filling ended.
    std::map<QuotaCard*, QRect> placed;
    int stepsChecked = 0;
    const auto firstScreen = made();
    while (list().isFilling()) {
        const auto cardsBefore = made();
        const auto placementsBefore = list().cardPlacements();
        const int widthBefore = list().widget()->width();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The last step hands the column back to its layout, which places every card once: sized
        // before it is laid out, not laid out at its old height and again at its new one.
        if (!list().isFilling()) {
            EXPECT_LE(list().cardPlacements() - placementsBefore, made() - cardsBefore + library.size());
            break;
        }
        // A new width lays out every card again, as it must. The first step may also lay out the
        // first screen's cards once, when their own layout is still queued on a slow machine.
        if (list().widget()->width() == widthBefore && cardsBefore == firstScreen) {
            EXPECT_LE(list().cardPlacements() - placementsBefore, made());
        } else if (list().widget()->width() == widthBefore) {
            EXPECT_EQ(list().cardPlacements() - placementsBefore, made() - cardsBefore);
            if (made() > cardsBefore) ++stepsChecked;
        }
        placed.clear();
        for (QuotaCard* c : list().findChildren<QuotaCard*>()) placed[c] = c->geometry();
    }
    EXPECT_GT(stepsChecked, 0) << "the filling took a single step";
    // Each card once as it is made, and a few times more as the layout takes the column over.
    EXPECT_LE(list().cardPlacements(), 4 * library.size());

    // The cards placed by the steps are where the layout put them when it took over...
    ASSERT_EQ(made(), library.size());
    for (const auto& [c, geometry] : placed) EXPECT_EQ(c->geometry(), geometry) << c->account().connection.name;
    EXPECT_FALSE(placed.empty());
    // ...and where it puts them when asked again.
    QWidget* column = list().findChildren<QuotaCard*>().front()->parentWidget();
    std::map<QuotaCard*, QRect> finished;
    for (QuotaCard* c : list().findChildren<QuotaCard*>()) finished[c] = c->geometry();
    column->layout()->invalidate();
    column->layout()->activate();
    for (const auto& [c, geometry] : finished) EXPECT_EQ(c->geometry(), geometry) << c->account().connection.name;
    EXPECT_EQ(list().verticalScrollBar()->maximum(), list().widget()->height() - list().viewport()->height());
}

// A name far longer than a card is shown, and named to assistive technology, by its beginning
// only: the card never lays out the thousands of characters no card could show, and the overview
// holds no more of it. Where the name is shown whole (the summary's headline, the rename sheet) it
// is whole.
TEST_F(OverviewViewTest, AVeryLongNameIsShownByItsBeginning) {
    const std::string longName = "Team " + std::string(20000, 'x');
    const auto shortOne = record("Short");
    const auto longOne = record(longName);
    fetch_.extra_ = 88;  // every quota used up: the summary names the first account
    makePage({longOne, shortOne});
    settleRefresh();
    auto* shortName = part<QLabel>(card(shortOne), "cardName");
    auto* longLabel = part<QLabel>(card(longOne), "cardName");
    ASSERT_NE(shortName, nullptr);
    ASSERT_NE(longLabel, nullptr);
    EXPECT_EQ(shortName->text(), "Short");
    EXPECT_EQ(longLabel->text(), QString::fromStdString(longName.substr(0, QuotaCard::kShownNameLength)));
    EXPECT_LT(card(longOne).account().connection.name.size(), 1000u);
    EXPECT_EQ(card(shortOne).account().connection.name, "Short");
    EXPECT_EQ(part<QLabel>(*list().summaryView(), "summaryHeadline")->text(),
              QString::fromStdString(longName + " is out of quota"));

    menuAction(card(longOne), "Rename\u2026")->trigger();
    auto* rename = openDialog<QInputDialog>();
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->textValue(), QString::fromStdString(longName));
    rename->reject();
    QApplication::processEvents();
    EXPECT_EQ(model_->catalog().connection(longOne.id)->name, longName);
}

TEST_F(OverviewViewTest, DemoModeShowsTheDemoConnectionsAndLocksActions) {
    makePage({});
    QApplication::processEvents();
    EXPECT_TRUE(page_->showsEmptyView());

    model_->setIsDemoMode(true);
    QApplication::processEvents();
    EXPECT_FALSE(page_->showsEmptyView());
    std::vector<std::string> names;
    for (auto* c : list().cards()) {
        names.push_back(c->account().connection.name);
        // The menu button and "Try Again" are parts of the open card.
        click(part(*c, "cardHeader"));
        ASSERT_TRUE(c->isExpanded());
        EXPECT_FALSE(part(*c, "accountMenuButton")->isEnabled());
        for (auto* action : c->accountMenu()->actions()) EXPECT_FALSE(action->isEnabled());
        EXPECT_FALSE(part(*c, "tryAgain")->isEnabled());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Codex", "Claude", "Grok", "Kimi", "Cursor"}));
    EXPECT_TRUE(list().summaryView()->isVisibleTo(page_.get()));
    EXPECT_EQ(page_->syncButton()->status().stateText, "Paused");

    model_->setIsDemoMode(false);
    QApplication::processEvents();
    EXPECT_TRUE(page_->showsEmptyView());
    EXPECT_EQ(page_->syncButton()->status().stateText, "Off");
}

TEST_F(OverviewViewTest, TimeTextsFollowTheMinuteTick) {
    const auto only = record("Only");
    makePage({only});
    settleRefresh();
    click(part(card(only), "cardHeader"));
    EXPECT_EQ(part<QLabel>(card(only), "updatedText")->text(), "Updated now");

    clock_.advance(5 * 60);
    // Nothing moves before the tick: no view keeps a timer of its own.
    QApplication::processEvents();
    EXPECT_EQ(part<QLabel>(card(only), "updatedText")->text(), "Updated now");
    host_->minuteTick().poll();
    QApplication::processEvents();
    EXPECT_EQ(part<QLabel>(card(only), "updatedText")->text(), "Updated 5 minutes ago");
}

// With the window closed the minutes pass unseen: the texts are made again once it shows.
TEST_F(OverviewViewTest, AHiddenListTurnsTheMinuteWhenItShowsAgain) {
    const auto only = record("Only");
    makePage({only});
    settleRefresh();
    click(part(card(only), "cardHeader"));
    auto* updated = part<QLabel>(card(only), "updatedText");
    EXPECT_EQ(updated->text(), "Updated now");

    page_->hide();
    clock_.advance(5 * 60);
    host_->minuteTick().poll();
    QApplication::processEvents();
    EXPECT_EQ(updated->text(), "Updated now");
    page_->show();
    QApplication::processEvents();
    EXPECT_EQ(updated->text(), "Updated 5 minutes ago");
}

// A minute reaches only the cards in view; one scrolled out of it turns the minute when it scrolls
// back in, before anyone can read it.
TEST_F(OverviewViewTest, ACardOutOfViewTurnsTheMinuteWhenItScrollsIn) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 10; ++i) library.push_back(record("Card " + std::to_string(i)));
    makePage(library);
    settleRefresh();
    const auto& last = library.back();
    click(part(card(last), "cardHeader"));
    ASSERT_TRUE(opens(card(last)));
    ASSERT_TRUE(testing::processEventsUntil([this] { return !list().isRevealing(); }));
    auto* updated = part<QLabel>(card(last), "updatedText");
    EXPECT_EQ(updated->text(), "Updated now");
    list().verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    ASSERT_TRUE(RollingNumberLabel::isOnScreen(&card(library.front())));
    ASSERT_FALSE(RollingNumberLabel::isOnScreen(&card(last)));

    clock_.advance(5 * 60);
    host_->minuteTick().poll();
    QApplication::processEvents();
    EXPECT_EQ(updated->text(), "Updated now") << "nobody can read it";
    list().verticalScrollBar()->setValue(list().verticalScrollBar()->maximum());
    EXPECT_EQ(updated->text(), "Updated 5 minutes ago");
}

// A minute costs the cards in view, not the library: it re-times them and finds them without going
// through the others, which keep their minute, unread. A card away from the view shows the new minute
// as soon as the keyboard's focus moves to it, it scrolls into view, or someone asks for every card.
TEST_F(OverviewViewTest, AMinuteGoesThroughOnlyTheCardsInView) {
    const auto library = openLaidOutPage(300);
    ASSERT_FALSE(HasFailure());
    QScrollBar* scroll = list().verticalScrollBar();
    scroll->setValue(scroll->maximum() / 3);
    QApplication::processEvents();

    // Taken from the column as it stands: cards() would bring every card up to date.
    auto made = list().findChildren<QuotaCard*>();
    std::sort(made.begin(), made.end(), [](const QuotaCard* a, const QuotaCard* b) { return a->y() < b->y(); });
    ASSERT_EQ(static_cast<std::size_t>(made.size()), library.size());
    const auto inView = [this](const QuotaCard* c) {
        return QRect(c->mapTo(list().viewport(), QPoint(0, 0)), c->size()).intersects(list().viewport()->rect());
    };
    // Every connection answered alike: the reset time read, and read out, by each card.
    const auto times = [](QuotaCard* c) {
        auto* lane = c->findChild<QWidget*>("prominentLane");
        auto* footer = c->findChild<QLabel*>("laneFooter");
        return lane && footer ? footer->text() + " / " + lane->accessibleName() : QString();
    };
    const QString before = times(made.front());
    ASSERT_FALSE(before.isEmpty());
    std::vector<qsizetype> seen;
    for (qsizetype i = 0; i < made.size(); ++i) {
        ASSERT_EQ(times(made[i]), before) << i;
        if (inView(made[i])) seen.push_back(i);
    }
    ASSERT_FALSE(seen.empty());
    ASSERT_GT(seen.front(), 0);
    ASSERT_LT(seen.back() + 1, made.size());

    clock_.advance(30 * 3600);
    const auto visits = list().minuteVisits();
    host_->minuteTick().poll();
    QApplication::processEvents();
    // The cards in view re-timed, and those looked at to find them (the list halved, twice at most):
    // a few tens, where going through the library would be three hundred.
    EXPECT_LE(list().minuteVisits() - visits, 3 * seen.size() + 20);
    const QString current = times(made[seen.front()]);
    EXPECT_NE(current, before);
    for (qsizetype i = 0; i < made.size(); ++i) EXPECT_EQ(times(made[i]), inView(made[i]) ? current : before) << i;

    // Tab from the last card in view to the next, which the minute left out.
    QuotaCard* next = made[seen.back() + 1];
    part(*made[seen.back()], "cardHeader")->setFocus(Qt::TabFocusReason);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
    ASSERT_TRUE(part(*next, "cardHeader")->hasFocus());
    EXPECT_EQ(times(next), current);
    EXPECT_TRUE(inView(next));

    // Scrolled far from where the minute found the list: every card now seen shows it.
    scroll->setValue(scroll->maximum() * 3 / 4);
    std::size_t scrolledIn = 0;
    for (QuotaCard* c : made) {
        if (!inView(c)) continue;
        ++scrolledIn;
        EXPECT_EQ(times(c), current) << c->account().connection.name;
    }
    EXPECT_GT(scrolledIn, 0u);
    EXPECT_EQ(times(made.back()), before) << "nobody can read it";

    // Who asks for every card finds each at the new minute.
    for (QuotaCard* c : list().cards()) EXPECT_EQ(times(c), current) << c->account().connection.name;
}

// What only an open card shows is made when it first opens; made late, it and the account menu
// still show the card's state of that moment, and a card closed again keeps following it.
TEST_F(OverviewViewTest, TheOpenCardsPartsAndTheMenuAreMadeOnFirstNeedWithTheCurrentState) {
    const auto failed = record("Failed");
    const auto only = record("Only");
    makePage({failed, only});
    settleRefresh();
    EXPECT_EQ(part(card(failed), "expandedSection"), nullptr);
    EXPECT_EQ(part(card(only), "accountMenuButton"), nullptr);

    // The context menu of a card never opened.
    QMenu* menu = card(only).accountMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(card(only).accountMenu(), menu) << "made once";
    EXPECT_NE(menuAction(card(only), "Rename\u2026"), nullptr);
    for (auto* action : menu->actions()) EXPECT_TRUE(action->isEnabled());

    click(part(card(failed), "cardHeader"));
    EXPECT_TRUE(shown(card(failed), "failureBlock"));
    EXPECT_EQ(part<QLabel>(card(failed), "failureMessage")->text(), "<b>Server</b> said no");

    // Opened and closed again, then the minute moves: the next opening shows the new time.
    click(part(card(only), "cardHeader"));
    EXPECT_EQ(part<QLabel>(card(only), "updatedText")->text(), "Updated now");
    click(part(card(only), "cardHeader"));
    EXPECT_TRUE(closes(card(only)));
    clock_.advance(5 * 60);
    host_->minuteTick().poll();
    QApplication::processEvents();
    click(part(card(only), "cardHeader"));
    EXPECT_EQ(part<QLabel>(card(only), "updatedText")->text(), "Updated 5 minutes ago");

    // Demo mode locks the account actions: a menu made then is locked from the start.
    model_->setIsDemoMode(true);
    QApplication::processEvents();
    ASSERT_FALSE(list().cards().empty());
    auto* demoCard = list().cards().front();
    ASSERT_FALSE(demoCard->isExpanded());
    for (auto* action : demoCard->accountMenu()->actions()) EXPECT_FALSE(action->isEnabled());
}

// Records the area each watched widget paints itself.
class PaintWatcher : public QObject {
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted(QWidget* widget) const {
        const auto found = painted_.find(widget);
        return found == painted_.end() ? QRegion() : found->second;
    }
    bool paintedWhole(QWidget* widget) const { return (QRegion(widget->rect()) - painted(widget)).isEmpty(); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted_[watched] += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    std::map<QObject*, QRegion> painted_;
};

// An idle app still turns the minute: a tick that changes no text or value must not repaint the
// cards (each whole repaint fills every card, shadows included, in Qt's painting threads).
TEST_F(OverviewViewTest, AMinuteTickRepaintsOnlyWhatChanged) {
    const auto failed = record("Failed");
    const auto only = record("Only");
    makePage({failed, only});
    settleRefresh();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    PaintWatcher watcher;
    watcher.watch(&card(failed));
    watcher.watch(&card(only));
    clock_.advance(60);
    host_->minuteTick().poll();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(watcher.painted(&card(failed)).isEmpty());
    // The other card's lane moves its pace mark; the card beneath it repaints no more than that.
    EXPECT_FALSE(watcher.paintedWhole(&card(only)));

    // Opening a card raises it: that is a repaint of the whole card.
    click(part(card(failed), "cardHeader"));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(watcher.paintedWhole(&card(failed)));
}

// Only cards with reset credits get the credits line; it sits in the footer before the menu button.
TEST_F(OverviewViewTest, TheResetCreditLineIsMadeForTheCardsThatHaveCredits) {
    const auto credits = record("Credits");
    const auto plain = record("Only");
    makePage({credits, plain});
    settleRefresh();
    EXPECT_EQ(part(card(plain), "resetCredits"), nullptr);
    click(part(card(credits), "cardHeader"));
    auto* line = part(card(credits), "resetCredits");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisibleTo(&card(credits)));
    auto* menu = part(card(credits), "accountMenuButton");
    EXPECT_LT(line->mapTo(&card(credits), QPoint()).x(), menu->mapTo(&card(credits), QPoint()).x());
}

TEST_F(OverviewViewTest, TheStoredUsedOrRemainingChoiceShowsAtOnce) {
    const auto only = record("Only");
    makePage({only}, true);
    settleRefresh();
    EXPECT_EQ(part<QLabel>(card(only), "figureValue")->text(), "88%");
    EXPECT_EQ(part<QLabel>(card(only), "figureCaption")->text(), "Left");

    storeUsageDisplayPreference(PreferencesSuite::shared().get(), UsageDisplayPreference::used);
    QApplication::processEvents();
    EXPECT_EQ(part<QLabel>(card(only), "figureValue")->text(), "12%");
    EXPECT_EQ(part<QLabel>(card(only), "figureCaption")->text(), "Used");
}

// A refresh of one connection among 200 makes that one account again and touches its card alone;
// a list the closed window hides does nothing for it until it shows again.
TEST_F(OverviewViewTest, AChangeTouchesOnlyItsCardAndAHiddenListWaitsUntilShown) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 200; ++i) library.push_back(record("Account " + std::to_string(i)));
    makePage(library);
    settleRefresh();
    QApplication::processEvents();
    ASSERT_EQ(list().cards().size(), 200u);
    const auto answered = [this](const AccountConnectionRecord& r, int percent) {
        return [this, id = r.id, percent] {
            const auto& snapshots = model_->catalog().snapshots();
            const auto found = snapshots.find(id);
            return model_->catalog().refreshingIDs().empty() && found != snapshots.end() &&
                   found->second.weeklyUsedPercent == percent;
        };
    };

    auto updates = list().cardUpdates();
    const auto visits = list().cardVisits();
    fetch_.extra_ = 30;
    model_->catalog().refresh(library[7].id);
    settle(answered(library[7], 42));
    EXPECT_EQ(list().cardUpdates() - updates, 1u);
    EXPECT_EQ(list().cardVisits() - visits, 1u) << "the update went through the other cards";
    EXPECT_EQ(card(library[7]).account().snapshot.weeklyUsedPercent, 42);
    EXPECT_EQ(card(library[8]).account().snapshot.weeklyUsedPercent, 12);

    page_->hide();
    updates = list().cardUpdates();
    fetch_.extra_ = 50;
    model_->catalog().refresh(library[9].id);
    settle(answered(library[9], 62));
    QApplication::processEvents();
    EXPECT_EQ(list().cardUpdates(), updates);
    page_->show();
    QApplication::processEvents();
    EXPECT_EQ(list().cardUpdates() - updates, 1u);
    EXPECT_EQ(card(library[9]).account().snapshot.weeklyUsedPercent, 62);
    EXPECT_EQ(list().cardUpdates() - updates, 1u);
}

}  // namespace
}  // namespace tallimo
