// Gallery pages of the tokens views: the tray panel with the demo profile's two token cards
// (expanded, and collapsed with a hovered chart day), the tokens page and its sections.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

#include "core/app/presentation/PanelGeometry.h"
#include "core/app/presentation/TokensHeatmapGeometry.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Tasks.h"
#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"
#include "ui/tokens/BreakdownSection.h"
#include "ui/tokens/ContributionsSection.h"
#include "ui/tokens/TokensHabitsSection.h"
#include "ui/tokens/TokensHeatmapGrid.h"
#include "ui/tokens/TokensMcpServersSection.h"
#include "ui/tokens/TokensProfileCard.h"
#include "ui/tokens/TokensProfileView.h"
#include "ui/tokens/TokensTokenMixSection.h"
#include "ui/tokens/TokensUsageChartSection.h"
#include "ui/tray/MenuBarCostTrend.h"
#include "ui/tray/MenuBarView.h"

#include <thread>
#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/TestAppModel.h"
#include "ui/components/EntranceCascade.h"

namespace tallimo::gallery {
namespace {

// A section page over a year of the demo profile, on the tokens page's background.
class DemoProfilePage : public QWidget {
protected:
    // The initialisers depend on each other: derived_ is computed from profile_ and today_, so
    // both must be complete first. The day key is taken in the environment's time zone. Month
    // names are empty unless a subclass passes them, as the breakdown and contributions page does.
    DemoProfilePage(const ViewEnvironment& env, std::vector<std::string> monthNames = {})
        : env_(env),
          profile_(TokensProfile::demo(TokensProfilePeriod::all, env.now())),
          today_(tokensLocalDayKey(env.now(), env.timeZone)),
          derived_(TokensProfileDerived::make(profile_, today_, std::move(monthNames))) {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is looked up at each paint and not stored, so a repaint uses what the
        // environment gives at that moment.
        painter.fillRect(rect(), env_.color(ThemeColor::overviewBackground));
    }

    // A reference, so the caller's environment must outlive the page. Fields are initialised in
    // the order declared here, whatever the constructor's list says: keep derived_ after profile_
    // and today_.
    const ViewEnvironment& env_;
    TokensProfile profile_;
    std::string today_;
    TokensProfileDerived derived_;
};

// A model in demo mode whose demo profile has loaded, and an environment that shows it.
class TokensDemoWorld {
public:
    // The demo load finishes through the model's queue, so the constructor drains it until the
    // callback has run; views built afterwards find a loaded profile. The bridges are made after
    // that wait, so changes signalled during the load happen before any of them exists.
    explicit TokensDemoWorld(const ViewEnvironment& base) : world_(base.now()) {
        world_.model().setIsDemoMode(true);
        bool loaded = false;
        world_.model().demoTokensProfile().load(kTokensDemoUsername, [&loaded] { loaded = true; });
        world_.queue().drainUntil([&loaded] { return loaded; });
        modelChanges_ = std::make_unique<CoreChangeBridge>(world_.model().changed);
        catalogChanges_ = std::make_unique<CoreChangeBridge>(world_.model().catalog().changed);
        demoChanges_ = std::make_unique<CoreChangeBridge>(world_.model().demoTokensProfile().changed);
        standard_ = std::make_unique<PreferencesBridge>(world_.standard());
        // Starts as a copy of the caller's environment, so what is not replaced below stays as the
        // gallery set it. The replaced members are raw pointers into this object: views built on
        // this environment must not be used after it is gone.
        environment_ = base;
        environment_.model = &world_.model();
        environment_.catalog = &world_.model().catalog();
        environment_.modelChanges = modelChanges_.get();
        environment_.catalogChanges = catalogChanges_.get();
        environment_.demoTokensProfileChanges = demoChanges_.get();
        environment_.standardPreferences = standard_.get();
    }
    const ViewEnvironment& environment() const { return environment_; }
    // Lets a page change preferences or drain the queue; a preference that a view reads as it is
    // built has to be set before that view is made.
    testing::TestAppModel& world() { return world_; }

private:
    // Declared first so that it is destroyed last: the bridges below are built on signals and
    // preferences that belong to this model.
    testing::TestAppModel world_;
    std::unique_ptr<CoreChangeBridge> modelChanges_;
    std::unique_ptr<CoreChangeBridge> catalogChanges_;
    std::unique_ptr<CoreChangeBridge> demoChanges_;
    std::unique_ptr<PreferencesBridge> standard_;
    ViewEnvironment environment_;
};

// The foot of the panel: its two card slots, taken out of a panel built over the demo profile and
// laid on the panel's background at the panel's width.
class TokenCardsPage final : public QWidget {
public:
    TokenCardsPage(const ViewEnvironment& env, bool collapsed) : world_(env), env_(env) {
        // Written before the panel is built, so that the panel starts out with today's card
        // collapsed and no later change has to reach it.
        if (collapsed) world_.world().standard()->setBoolean(kMenuBarTodayExpandedKey, false);
        // The panel has no parent and is not added to the layout; it exists to build and own the
        // cards' logic, and the destructor has to delete it.
        panel_ = new MenuBarView(world_.environment(), nullptr, {});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        // Adding a slot to this layout makes it a child of this page, which takes it out of the
        // panel's own widget tree.
        layout->addWidget(panel_->tokensTodaySlot());
        layout->addWidget(panel_->costTrendSlot());
        // The width is fixed before adjustSize, so the height is worked out for the panel's real
        // width.
        setFixedWidth(static_cast<int>(PanelGeometry::kWidth));
        adjustSize();
        if (collapsed) {
            // The pointer over the chart's third day.
            auto* chart = panel_->costTrendCard()->chart();
            // The page is not shown yet, so the chart is given its width by hand before its plot
            // area is asked for and a point in it is chosen.
            chart->resize(static_cast<int>(PanelGeometry::kWidth) - 56, chart->height());
            const auto plot = chart->plotArea();
            // 2.2 sixths falls a little past the second sixth: on a plot 300 wide the pointer is
            // 110 from the left edge, between 100 and 150. Vertically it is at the middle.
            chart->hoverAt(QPointF(plot.x + plot.width * 2.2 / 6, plot.y + plot.height / 2));
        }
    }
    // Runs before the fields are destroyed, so the panel goes while the model and bridges of
    // world_ still exist.
    ~TokenCardsPage() override { delete panel_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), env_.color(ThemeColor::windowBackground));
    }

private:
    TokensDemoWorld world_;
    const ViewEnvironment& env_;
    MenuBarView* panel_ = nullptr;
};

// QSize() is Qt's invalid size, not zero by zero: this page fixes its own width and adjusts its
// height in its constructor.
const GalleryRegistration tokenCardsPage{"menubar-token-cards", QSize(),
                                         [](const ViewEnvironment& env) { return new TokenCardsPage(env, false); }};
const GalleryRegistration tokenCardsCollapsedPage{
    "menubar-token-cards-collapsed-today", QSize(),
    [](const ViewEnvironment& env) { return new TokenCardsPage(env, true); }};

}  // namespace
}  // namespace tallimo::gallery

// The tokens page in each of its states.
namespace tallimo::gallery {
namespace {

// How a state comes about: unlinked has no username stored; loading has one, with a loader that
// waits until it is told to stop; failed has one, with a loader that throws notFound; linked shows
// the demo profile that the world has already loaded.
enum class PageState { unlinked, loading, failed, linked };

class TokensPageGallery final : public QWidget {
public:
    /// `daysBack`: the linked page shows the day that many days before today.
    TokensPageGallery(const ViewEnvironment& env, PageState state, int daysBack = 0) : world_(env), state_(state) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (state == PageState::linked) {
            // The view reads the demo model's own store here, so store_ stays null on a linked
            // page; code that uses store_ must check the state first.
            page_ = new TokensProfileView(world_.environment(), world_.world().model().demoTokensProfile());
            if (daysBack > 0) {
                // Day keys are turned into a date, moved back and turned into a key again, so
                // month ends come out right: with today at 2024-03-05, nine days back is
                // 2024-02-25. If the shift yields no date, today is used.
                const auto date = tokensDate(page_->todayKey());
                page_->setSelectedDate(tokensDayKey(tokensAddingDays(*date, -daysBack).value_or(*date)));
            }
        } else {
            // Stored before the store and the view are made, so both start with a linked user; the
            // unlinked page leaves the key unset.
            if (state != PageState::unlinked) world_.world().standard()->setString(kTokensProfileUsernameKey, "coder1");
            // Captures the state by value, because the loader is moved into the store and can run
            // after the constructor has returned.
            TokensProfileStore::Loader loader = [state](const std::string&, TokensProfilePeriod,
                                                        std::stop_token stop) -> TokensProfile {
                // The function must return a profile or throw. Failed throws at once; loading
                // keeps yielding until a stop is requested and then throws CancelledError, so it
                // never delivers a profile and the page stays in its loading look.
                if (state == PageState::failed) throw TokensProfileError(TokensProfileError::Case::notFound);
                while (!stop.stop_requested()) std::this_thread::yield();
                throw CancelledError();
            };
            store_ = std::make_unique<TokensProfileStore>(world_.world().standard(), std::nullopt, nullptr,
                                                          world_.world().queue(), std::move(loader),
                                                          [](const std::string&) {});
            if (state != PageState::unlinked) {
                bool done = false;
                store_->load("coder1", [&done] { done = true; });
                if (state == PageState::failed) world_.world().queue().drainUntil([&done] { return done; });
            }
            page_ = new TokensProfileView(world_.environment(), *store_);
        }
        layout->addWidget(page_);
    }
    // The order matters: the view uses the store by reference, so it goes first, then the store,
    // and world_ with the queue and preferences given to the store goes last, as a field. Deleting
    // the view here also takes it off this widget's list of children, so Qt does not delete it a
    // second time.
    ~TokensPageGallery() override {
        delete page_;
        store_.reset();
    }
    // The linked page is pictured whole: the page actions and every section, unscrolled.
    QSize sizeHint() const override {
        // The two parts are found by object name, so renaming either in the view makes this fall
        // back to the layout's own size hint, without an error.
        auto* content = page_->findChild<QWidget*>(QStringLiteral("loadedContent"));
        auto* actions = page_->findChild<QWidget*>(QStringLiteral("pageActions"));
        if (state_ != PageState::linked || !content || !actions) return QWidget::sizeHint();
        // The content's height depends on its width, so it is asked for at 900, the width the
        // linked pages are registered with; change them together. With actions 40 high and content
        // 2000 high the page is 900 by 2040.
        return {900, actions->sizeHint().height() + content->heightForWidth(900)};
    }

protected:
    // Showing the page asks the store to load again; a failing load settles before the picture.
    // The linking form's pieces are pictured where their entrance ends.
    void showEvent(QShowEvent*) override {
        // Only the failed state waits: a loading page would not get past this, as its loader runs
        // until stopped. The wait comes before the search below, so pieces created as the failure
        // arrives are found too.
        if (state_ == PageState::failed) {
            world_.world().queue().drainUntil([this] { return !store_->isLoading(); });
        }
        for (auto* piece : page_->findChildren<QWidget*>()) {
            // Widgets without an entrance give null and are passed over. The position is set
            // directly, so the picture does not depend on how much time has passed.
            if (auto* entrance = EntranceCascade::of(piece)) entrance->seek(60 * 1000);
        }
    }

private:
    TokensDemoWorld world_;
    PageState state_;
    std::unique_ptr<TokensProfileStore> store_;
    // Also a child of this widget through the layout, but deleted by hand in the destructor to go
    // before the store.
    TokensProfileView* page_ = nullptr;
};

const GalleryRegistration unlinkedPage{"tokens-page-unlinked", QSize(900, 600), [](const ViewEnvironment& env) {
                                           return new TokensPageGallery(env, PageState::unlinked);
                                       }};
const GalleryRegistration loadingPage{"tokens-page-loading", QSize(900, 400), [](const ViewEnvironment& env) {
                                          return new TokensPageGallery(env, PageState::loading);
                                      }};
const GalleryRegistration tokensFailedPage{"tokens-page-failed", QSize(900, 400), [](const ViewEnvironment& env) {
                                               return new TokensPageGallery(env, PageState::failed);
                                           }};
const GalleryRegistration linkedPage{"tokens-page-linked", QSize(900, 0), [](const ViewEnvironment& env) {
                                         return new TokensPageGallery(env, PageState::linked);
                                     }};
// The same view as the linked page, moved to the day nine days before today.
const GalleryRegistration linkedEarlierDayPage{
    "tokens-page-linked-earlier-day", QSize(900, 0),
    [](const ViewEnvironment& env) { return new TokensPageGallery(env, PageState::linked, 9); }};

}  // namespace
}  // namespace tallimo::gallery

// The usage chart over a year of the demo profile, with the 30-day average over the dimmed bars.
namespace tallimo::gallery {
namespace {

// Unlike the section pages, this is a plain widget with no fields to keep the data, so what the
// section needs later must be handed over to it.
QWidget* yearChart(const ViewEnvironment& env) {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, env.now());
    std::map<TokensAnalysisRange, TokensProfile> analyses;
    // The chart's windows are made from the analyses of the whole set of ranges, not just of the
    // year shown.
    for (const auto range : kAllTokensAnalysisRanges) analyses.emplace(range, profile.analysis(range));
    // A separate copy, because it is moved into the section below while profile stays const and is
    // copied there.
    std::vector<std::string> providers = profile.clients;
    TokensUsageChartState state;
    state.range = TokensAnalysisRange::year;
    state.metric = TokensUsageSeries::Metric::tokens;
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    // Automatic background filling paints with the palette's Window role, so the page colour is
    // set on that role.
    setLookColor(page, env.appearance, ThemeColor::overviewBackground, QPalette::Window);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 32, 40, 32);
    // The profile is copied into a shared, constant object that the section can keep after this
    // function's locals are gone.
    layout->addWidget(new TokensUsageChartSection(env, std::make_shared<const TokensProfile>(profile),
                                                  TokensUsageChartModel::chartWindows(analyses), std::move(providers),
                                                  state, tokensDayKey(env.now())));
    return page;
}

const GalleryRegistration yearChartPage{"tokens-usage-chart-year", QSize(900, 0), yearChart};

}  // namespace
}  // namespace tallimo::gallery

// The tokens page's token mix, habits and MCP servers sections over the demo profile, at the page's
// column width on its background.
namespace tallimo::gallery {
namespace {

// The sections take their data from the base class, whose constructor has filled profile_ and
// derived_ before this body runs.
class TokensMixHabitsServersGallery final : public DemoProfilePage {
public:
    explicit TokensMixHabitsServersGallery(const ViewEnvironment& env) : DemoProfilePage(env) {
        auto* column = new QVBoxLayout(this);
        // Margins of 40 on both sides leave a column of 820 on a page 900 wide.
        column->setContentsMargins(40, 32, 40, 32);
        column->setSpacing(44);
        column->addWidget(new TokensTokenMixSection(env_, profile_, derived_, TokensAnalysisRange::month));
        // Habits are optional in the derived data; without them the section is left out and the
        // servers follow the token mix directly.
        if (derived_.habits) column->addWidget(new TokensHabitsSection(env_, *derived_.habits));
        column->addWidget(new TokensMcpServersSection(env_, profile_.mcpServers));
    }
};

const GalleryRegistration mixHabitsServersPage{
    "tokens-page-mix-habits-servers", QSize(900, 0),
    [](const ViewEnvironment& env) { return new TokensMixHabitsServersGallery(env); }};

}  // namespace
}  // namespace tallimo::gallery

// The breakdown and contributions sections on their own, over a year of the demo profile.
namespace tallimo::gallery {
namespace {

enum class SectionPage { breakdownToday, breakdownModels, contributions };

// One class for three pages: contributions builds the heatmap section with a hovered day, the
// other two build the same breakdown section and differ in the choice it starts with.
class TokensSectionGallery final : public DemoProfilePage {
public:
    // The month names are fixed English texts, so they do not follow the locale of the computer
    // that makes the pictures.
    TokensSectionGallery(const ViewEnvironment& env, SectionPage page)
        : DemoProfilePage(env, {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 32, 40, 32);
        if (page == SectionPage::contributions) {
            // A plain label fills the place where the section expects a widget summarising the
            // displayed day.
            auto* summary =
                tokensLabel(QStringLiteral("Displayed-day summary"), Fonts::caption(), env, ThemeColor::secondaryText);
            auto* section = new ContributionsSection(env, derived_.heatmap, today_, summary);
            layout->addWidget(section);
            // The pointer over a day three weeks back, so the outline and the hover text show.
            section->setFixedWidth(820);
            // Sizes the section before it is shown, so the grid's height can be used below.
            section->adjustSize();
            auto* grid = section->grid();
            // 820 less 36 gives the grid a width of 784. It must be set before the cell's centre
            // is asked for, or the pointer could miss the day.
            grid->resize(820 - 36, grid->height());
            // The first of the 21 previous days is the farthest back. The lookup can come back
            // empty, and then the page is simply shown without a hover.
            const auto day = TokensHeatmapGeometry::cellOf(derived_.heatmap, tokensPreviousDayKeys(today_, 21).front());
            if (day) {
                const QPointF at = grid->cellCenter(*day);
                QMouseEvent move(QEvent::MouseMove, at, grid->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
                // sendEvent delivers at once, so the hover is in place when it returns and the
                // event may live on the stack. No button is pressed, which makes it a plain hover
                // and not a drag.
                QApplication::sendEvent(grid, &move);
            }
        } else {
            if (page == SectionPage::breakdownModels) {
                // The month range grouped by models; the today page skips this and keeps the
                // default choice.
                choice_ = {BreakdownScope::of(TokensAnalysisRange::month), BreakdownGrouping::models};
            }
            layout->addWidget(new BreakdownSection(env, profile_, derived_, today_, choice_));
        }
        // Matches the registered width, and keeps the 820 column that the contributions section
        // was sized for.
        setFixedWidth(900);
    }

private:
    // A field and not a local, so it lives as long as the page; left untouched, it is the choice
    // of the today page.
    BreakdownChoice choice_;
};

const GalleryRegistration breakdownTodayPage{"tokens-breakdown-today", QSize(900, 0), [](const ViewEnvironment& env) {
                                                 return new TokensSectionGallery(env, SectionPage::breakdownToday);
                                             }};
const GalleryRegistration breakdownModelsPage{
    "tokens-breakdown-models-30-days", QSize(900, 0),
    [](const ViewEnvironment& env) { return new TokensSectionGallery(env, SectionPage::breakdownModels); }};
const GalleryRegistration contributionsPage{"tokens-contributions", QSize(900, 0), [](const ViewEnvironment& env) {
                                                return new TokensSectionGallery(env, SectionPage::contributions);
                                            }};

}  // namespace
}  // namespace tallimo::gallery
