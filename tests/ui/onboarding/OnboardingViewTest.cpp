// The first run inside the quota overview: an empty library shows the onboarding, "Demo Mode" and a
// first connection replace it by the list, "Connect Account" asks for Codex, the pager's two pages,
// and the card's steps, which play only while nothing else holds the window's attention.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "tests/support/HandDrivenAnimations.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestAppModel.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/onboarding/OnboardingPreviewCard.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/overview/OverviewView.h"

namespace tallimo {
namespace {

// Runs the real overview page on a test model. Tests change the model or click a button, call
// settle(), and then read the page; onboarding_ and the two counters are filled in by the
// callbacks that makePage() installs.
class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_onboarding"); }
    // The page goes first because it and the onboarding inside it were built on the host's
    // environment.
    void TearDown() override {
        page_.reset();
        host_.reset();
    }

    void makePage(bool reducedMotion = false) {
        ViewEnvironmentHost::Options options;
        options.useModel(app_.model());
        options.clock = &app_.clock();
        options.desktop = std::make_unique<StaticDesktopAppearanceSource>(
            DesktopAppearance{DesktopColorScheme::light, false, reducedMotion});
        options.runsMinuteTimer = false;
        options.locale = "en_US";
        options.timeZone = "UTC";
        options.fixedDisplay = UsageDisplayPreference::remaining;
        host_ = std::make_unique<ViewEnvironmentHost>(std::move(options));
        OverviewView::Options pageOptions;
        // The page asks for its empty view through this callback. The fixture only remembers the
        // pointer it hands over and does not delete it.
        pageOptions.makeEmptyView = [this] {
            OnboardingView::Options onboarding;
            // The dialog is parented to the widget passed in, which lets a test find it among the
            // onboarding's children and close it.
            onboarding.presentWidgetGuide = [this](QWidget* parent) {
                ++guidesShown_;
                return new QDialog(parent);
            };
            onboarding.presentCredentialInfo = [this](QWidget* parent) {
                ++notesShown_;
                return new QDialog(parent);
            };
            onboarding_ = new OnboardingView(host_->environment(), std::move(onboarding));
            return onboarding_;
        };
        page_ = std::make_unique<OverviewView>(host_->environment(), std::move(pageOptions));
        page_->resize(900, 640);
        page_->show();
        settle();
    }

    // Model work and Qt events can trigger each other: a drained task may post an event whose
    // handler queues another task. Two rounds carry such a chain through before anything is
    // checked.
    void settle() {
        app_.queue().drain();
        QApplication::processEvents();
        app_.queue().drain();
        QApplication::processEvents();
    }

    // Declared first and so destroyed last: the host is given this model and its clock.
    testing::TestAppModel app_;
    std::unique_ptr<ViewEnvironmentHost> host_;
    std::unique_ptr<OverviewView> page_;
    OnboardingView* onboarding_ = nullptr;
    int guidesShown_ = 0;
    int notesShown_ = 0;
};

TEST_F(OnboardingViewTest, EmptyLibraryShowsOnboardingUntilAConnectionArrives) {
    makePage();
    ASSERT_TRUE(page_->showsEmptyView());
    ASSERT_NE(onboarding_, nullptr);
    EXPECT_TRUE(onboarding_->isVisible());

    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = "codex";
    record.name = "Work";
    record.createdAt = app_.clock().now();
    // Replaces the whole list, so one record here connects the library and the empty list below
    // disconnects it again.
    app_.model().catalog().setLibraryConnections({record});
    settle();
    EXPECT_FALSE(page_->showsEmptyView());

    // It comes back, on its first page, when the last connection goes.
    onboarding_->showPage(true);
    app_.model().catalog().setLibraryConnections({});
    settle();
    EXPECT_TRUE(page_->showsEmptyView());
}

TEST_F(OnboardingViewTest, DemoModeReplacesTheOnboardingAndConnectAsksForCodex) {
    makePage();
    // Starts from another provider, so finding Codex afterwards proves that the click chose it.
    app_.model().setConnectingProvider(UsageProvider::claude);
    onboarding_->showPage(true);
    onboarding_->connectButton()->click();
    EXPECT_TRUE(app_.model().isConnectPresented());
    EXPECT_EQ(app_.model().connectingProvider(), UsageProvider::codex);

    // Clicked while the connect sheet is still asked for: entering demo mode has to withdraw that
    // request too.
    onboarding_->demoButton()->click();
    settle();
    EXPECT_TRUE(app_.model().isDemoMode());
    EXPECT_FALSE(app_.model().isConnectPresented());
    EXPECT_FALSE(page_->showsEmptyView());

    app_.model().setIsDemoMode(false);
    settle();
    EXPECT_TRUE(page_->showsEmptyView());
    // The second page was open when demo mode began, so this shows that the onboarding starts over
    // on its first page.
    EXPECT_FALSE(onboarding_->showsWidgets());
}

TEST_F(OnboardingViewTest, PagerSwitchesTextsLinksAndWhichChevronApplies) {
    makePage();
    // On the first page the back button is disabled and has no accessible name, yet keeps its
    // width of 44, so the row does not shift when it becomes usable.
    EXPECT_FALSE(onboarding_->backButton()->isEnabled());
    EXPECT_TRUE(onboarding_->backButton()->accessibleName().isEmpty());
    EXPECT_EQ(onboarding_->backButton()->width(), 44);
    EXPECT_TRUE(onboarding_->nextButton()->isEnabled());
    EXPECT_EQ(onboarding_->subtitle()->text(), "Connect your AI accounts to see their usage in one place.");
    // One link button serves both pages: here it opens the credential note, on the second page the
    // widget guide. The separate counters tell which callback ran.
    onboarding_->linkButton()->click();
    EXPECT_EQ(notesShown_, 1);

    onboarding_->nextButton()->click();
    EXPECT_TRUE(onboarding_->showsWidgets());
    EXPECT_TRUE(onboarding_->previewCard()->showsWidgets());
    EXPECT_TRUE(onboarding_->backButton()->isEnabled());
    EXPECT_FALSE(onboarding_->nextButton()->isEnabled());
    EXPECT_EQ(onboarding_->linkButton()->text(), "How to use widgets");
    onboarding_->linkButton()->click();
    EXPECT_EQ(guidesShown_, 1);

    onboarding_->backButton()->click();
    EXPECT_FALSE(onboarding_->showsWidgets());
}

TEST_F(OnboardingViewTest, CardStepsPlayOnlyWhileTheWindowIsFree) {
    // Time stands still, so no step lands on its own while a loaded machine shows the page.
    testing::HandDrivenAnimations animations;
    makePage();
    onboarding_->window()->activateWindow();
    QApplication::setActiveWindow(onboarding_->window());
    QApplication::processEvents();
    // The card plays only in an active window, so without activation every check below would fail
    // for a reason unrelated to it.
    if (!onboarding_->window()->isActiveWindow()) GTEST_SKIP() << "the platform cannot activate windows";
    EXPECT_EQ(onboarding_->phase(), 0);
    EXPECT_TRUE(onboarding_->animation().isRunning());
    onboarding_->animation().runNextStep();
    EXPECT_EQ(onboarding_->phase(), 1);
    // A page change replays from step 0.
    onboarding_->showPage(true);
    EXPECT_EQ(onboarding_->phase(), 0);
    // Skips the remaining steps; 3 is the last one.
    onboarding_->animation().finish();
    EXPECT_EQ(onboarding_->phase(), 3);

    // A sheet stops the card at its final step; closing it replays.
    onboarding_->showPage(false);
    onboarding_->linkButton()->click();
    EXPECT_EQ(onboarding_->phase(), 3);
    EXPECT_FALSE(onboarding_->animation().isRunning());
    // Rejecting closes the sheet as a user's cancel would; the event loop then gets a turn so the
    // onboarding can react and replay.
    for (auto* dialog : onboarding_->findChildren<QDialog*>()) dialog->reject();
    QApplication::processEvents();
    EXPECT_EQ(onboarding_->phase(), 0);
    EXPECT_TRUE(onboarding_->animation().isRunning());

    // So does the connect sheet.
    onboarding_->connectButton()->click();
    settle();
    EXPECT_EQ(onboarding_->phase(), 3);
}

TEST_F(OnboardingViewTest, ReducedMotionShowsTheFinalStepAtOnce) {
    makePage(true);
    // No window activation is needed here: with reduced motion the card rests at its last step
    // whether or not it could play, and a page change does not rewind it.
    EXPECT_EQ(onboarding_->phase(), 3);
    EXPECT_FALSE(onboarding_->animation().isRunning());
    onboarding_->showPage(true);
    EXPECT_EQ(onboarding_->phase(), 3);
}

TEST(OnboardingPreviewCardTest, StepsLightTheFlowAndMoveTheWidget) {
    // look() is a pure table from step to appearance, so it can be checked without a view. The
    // widget starts invisible at 36 and ends opaque at 20, a slide of 16.
    const auto start = OnboardingPreviewCard::look(0);
    EXPECT_EQ(start.otherTileOpacity, 1);
    EXPECT_FALSE(start.accountActive);
    EXPECT_EQ(start.widgetOpacity, 0);
    EXPECT_EQ(start.widgetLeft, 36);
    const auto end = OnboardingPreviewCard::look(3);
    EXPECT_TRUE(end.codexHighlighted);
    EXPECT_EQ(end.otherTileOpacity, 0.45);
    EXPECT_TRUE(end.accountActive && end.signInActive);
    EXPECT_EQ(end.appOpacity, 1);
    EXPECT_EQ(end.widgetOpacity, 1);
    EXPECT_EQ(end.widgetLeft, 20);
    // Step 1 has not yet moved the widget or reached the sign-in, which pins the order of the flow
    // and not just its two ends.
    EXPECT_EQ(OnboardingPreviewCard::look(1).widgetLeft, 36);
    EXPECT_FALSE(OnboardingPreviewCard::look(1).signInActive);
    // Thirteen services wrap into two rows at the full width.
    EXPECT_EQ(OnboardingPreviewCard::gridColumns(440), 10);
    EXPECT_EQ(OnboardingPreviewCard::gridColumns(200), 4);
}

}  // namespace
}  // namespace tallimo
