// The widget guide: its playback walks the phases in order with the right step lit and ends on
// "done"; Replay restarts from the desktop; reduced motion shows the gallery's still frame without a
// pointer; "Got it" (the default button) asks to close.
#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/onboarding/WidgetGuideView.h"

namespace tallimo {
namespace {

// Steps the guide's playback by hand with `runNextStep` and `finish`, so no test waits for the
// holds between phases. A test makes a `host` with or without reduced motion, builds the guide
// from its environment, and then compares the phase, the lit step and the scene after each action.
// The host is declared before the guide and holds a pointer to the fixture's clock, so it must
// outlive the guide and be gone before the fixture is.
class WidgetGuideViewTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_onboarding"); }

    std::unique_ptr<ViewEnvironmentHost> host(bool reducedMotion) {
        ViewEnvironmentHost::Options options;
        options.clock = &clock_;
        options.desktop = std::make_unique<StaticDesktopAppearanceSource>(
            DesktopAppearance{DesktopColorScheme::light, false, reducedMotion});
        options.runsMinuteTimer = false;
        options.locale = "en_US";
        options.timeZone = "UTC";
        return std::make_unique<ViewEnvironmentHost>(std::move(options));
    }

    testing::FakeClock clock_{Date::fromUnix(1776160800)};
};

// The guide already stands on `desktop` before any step has run, and the first step sets that
// phase again. That is why the table has eight entries, beginning with `desktop`, and why two
// neighbouring phases share one lit step.
TEST_F(WidgetGuideViewTest, PlaybackWalksEveryPhaseOnceAndRestsOnDone) {
    auto environment = host(false);
    WidgetGuideView guide(environment->environment());
    EXPECT_EQ(guide.phase(), WidgetGuidePhase::desktop);
    EXPECT_TRUE(guide.replayButton()->isEnabled());
    const struct {
        WidgetGuidePhase phase;
        int step;
    } expected[] = {
        {WidgetGuidePhase::desktop, 0}, {WidgetGuidePhase::launch, 0},  {WidgetGuidePhase::menu, 1},
        {WidgetGuidePhase::choose, 1},  {WidgetGuidePhase::gallery, 2}, {WidgetGuidePhase::results, 2},
        {WidgetGuidePhase::add, 3},     {WidgetGuidePhase::done, 3},
    };
    for (const auto& e : expected) {
        // Playback has to be running before each of the eight steps and stopped after the last, so
        // a missing or an extra step fails the test.
        ASSERT_TRUE(guide.playback().isRunning());
        guide.playback().runNextStep();
        EXPECT_EQ(guide.phase(), e.phase);
        EXPECT_EQ(guide.highlightedStep(), e.step);
        // The scene keeps a phase of its own, which must move together with the guide's.
        EXPECT_EQ(guide.scene()->phase(), e.phase);
    }
    EXPECT_FALSE(guide.playback().isRunning());
    EXPECT_EQ(WidgetGuideView::hold(WidgetGuidePhase::results), 1.6);
    EXPECT_EQ(WidgetGuideView::hold(WidgetGuidePhase::menu), 1.0);
}

TEST_F(WidgetGuideViewTest, ReplayStartsAgainFromTheDesktop) {
    auto environment = host(false);
    WidgetGuideView guide(environment->environment());
    // Five steps run desktop, launch, menu, choose and gallery, leaving the playback midway when
    // Replay is clicked.
    for (int i = 0; i < 5; ++i) guide.playback().runNextStep();
    ASSERT_EQ(guide.phase(), WidgetGuidePhase::gallery);
    guide.replayButton()->click();
    // No event loop runs between the click and this check, so Replay has to reset the phase
    // directly and not through a queued call.
    EXPECT_EQ(guide.phase(), WidgetGuidePhase::desktop);
    EXPECT_EQ(guide.highlightedStep(), 0);
    guide.playback().finish();
    EXPECT_EQ(guide.phase(), WidgetGuidePhase::done);
}

// With reduced motion the guide settles while it is being constructed: it rests on `results`, not
// on `done`, with no playback running and Replay disabled. At `results` both the gallery and the
// widget are fully shown, so one frame carries the explanation.
TEST_F(WidgetGuideViewTest, ReducedMotionShowsTheStillGalleryFrame) {
    auto environment = host(true);
    WidgetGuideView guide(environment->environment());
    EXPECT_EQ(guide.phase(), WidgetGuidePhase::results);
    EXPECT_EQ(guide.highlightedStep(), 2);
    EXPECT_FALSE(guide.playback().isRunning());
    EXPECT_FALSE(guide.replayButton()->isEnabled());
    const auto still = WidgetGuideDesktopScene::look(WidgetGuidePhase::results);
    EXPECT_EQ(still.gallery, 1);
    EXPECT_EQ(still.widget, 1);
}

TEST_F(WidgetGuideViewTest, GotItIsTheDefaultAndAsksToClose) {
    auto environment = host(false);
    WidgetGuideView guide(environment->environment());
    EXPECT_TRUE(guide.doneButton()->isDefault());
    int dismissed = 0;
    // Sender and lambda run on the same thread, so the signal is delivered before `click()`
    // returns and the counter can be read straight away.
    QObject::connect(&guide, &WidgetGuideView::dismissRequested, [&dismissed] { ++dismissed; });
    guide.doneButton()->click();
    EXPECT_EQ(dismissed, 1);

    // As a sheet, "Got it" closes it and nothing keeps playing.
    QWidget parent;
    // The `QPointer` turns null if the dialog is deleted. The sheet is still read after the click,
    // so closing must not delete it on the spot.
    QPointer<QDialog> sheet = WidgetGuideView::present(environment->environment(), &parent);
    auto* inside = sheet->findChild<WidgetGuideView*>();
    ASSERT_NE(inside, nullptr);
    inside->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(inside->playback().isRunning());
}

// `look` and `pointerPosition` are static and depend on the phase alone, so this needs neither a
// guide nor the fixture. Phases are checked in contrasting pairs: the highlight is absent at
// `menu` and there at `choose`, the ring absent at `results` and there at `add`. At `done` the
// gallery is gone while the widget stays, at its place on the desktop.
TEST(WidgetGuideDesktopSceneTest, PhasesShowTheirLayers) {
    using P = WidgetGuidePhase;
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::desktop).menu, 0);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::menu).menu, 1);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::choose).highlight, 1);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::menu).highlight, 0);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::add).ring, 1);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::results).ring, 0);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::done).gallery, 0);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::done).widgetCenter, QPointF(86, 100));
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::done).widget, 1);
    EXPECT_EQ(WidgetGuideDesktopScene::look(P::menu).widget, 0);
    // The pointer rests between these two phases, so what changes from one to the other is the
    // ring and not its position.
    EXPECT_EQ(WidgetGuideDesktopScene::pointerPosition(P::results), WidgetGuideDesktopScene::pointerPosition(P::add));
}

}  // namespace
}  // namespace tallimo
