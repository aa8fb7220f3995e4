// The printing overlay's states on a fake clock with a surface of our own: a failed preparation or
// no picture lands in the share view at once, cancelling during preparation calls only cancel,
// Escape and the background cancel, the feed follows the rhythm, Skip, a partial pull settles back
// and a full pull tears the sheet off and completes after the throw, and the frames of the feed never
// repaint the page beneath the overlay.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/app/presentation/ReceiptPrintSchedule.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"
#include "ui/receipt/ReceiptSounds.h"

namespace tallimo {
namespace {

const Date kOverlayNow = Date::fromUnix(1741262400);

class FakeSurface final : public ReceiptPaperSurface {
public:
    explicit FakeSurface(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* widget() override { return widget_; }
    void update(const QImage& paper, const ReceiptPaperPose& pose) override {
        ++updates;
        lastPaper = paper;
        lastPose = pose;
    }
    QWidget* widget_;
    int updates = 0;
    QImage lastPaper;
    ReceiptPaperPose lastPose;
};

// A page that counts its paints, in one colour.
class CountingPage final : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), QColor(200, 40, 40));
    }
};

class CountingSounds final : public ReceiptSounds {
public:
    void printBurst(double) override { ++bursts; }
    void printStop() override { ++stops; }
    void tearUpdate(double speed) override { speeds.push_back(speed); }
    void tearRelease() override { ++releases; }
    void tearFinish() override { ++finishes; }
    int bursts = 0, stops = 0, releases = 0, finishes = 0;
    std::vector<double> speeds;
};

class ReceiptOverlayTest : public ::testing::Test {
protected:
    ReceiptOverlayTest() {
        testing::ensureQtApplication("test_ui_receipt");
        host_ = testing::makeReceiptTestHost(clock_);
    }

    // An overlay of 800 by 900 over a 380 by 700 picture at scale 2, with a prepare that answers
    // `error` when the test calls finishPrepare().
    std::unique_ptr<ReceiptPrintingOverlay> make(std::optional<ReceiptGLError> error = std::nullopt,
                                                 bool hasPicture = true, QWidget* parent = nullptr) {
        ReceiptPrintingOverlay::Options options;
        options.render = [hasPicture](const std::string& locale) {
            EXPECT_EQ(locale, "en_US");
            if (!hasPicture) return QImage();
            QImage image(760, 1400, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(247, 245, 237));
            image.setDevicePixelRatio(2);
            return image;
        };
        options.completion = [this] { ++completions; };
        options.cancel = [this] { ++cancels; };
        options.prepare = [this, error](QObject*, std::function<void(std::optional<ReceiptGLError>)> done) {
            finishPrepare = [done, error] { done(error); };
        };
        options.makeSurface = [this](QWidget* parent) -> std::unique_ptr<ReceiptPaperSurface> {
            auto made = std::make_unique<FakeSurface>(parent);
            surface = made.get();
            return made;
        };
        options.uniform = [](double lo, double hi) { return (lo + hi) / 2; };
        options.sounds = sounds;
        options.prepareSounds = prepareSounds;
        options.runsFrameTimer = false;
        options.rendersOnWorker = false;
        options.backdropBuffer = std::exchange(backdropBuffer, QImage());
        auto overlay = std::make_unique<ReceiptPrintingOverlay>(host_->environment(), std::move(options), parent);
        overlay->resize(800, 900);
        overlay->show();
        return overlay;
    }

    void advance(ReceiptPrintingOverlay& overlay, double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            clock_.advance(1.0 / 60);
            overlay.advanceFrame();
        }
    }

    static void mouse(QWidget* widget, QEvent::Type type, QPointF point) {
        QMouseEvent event(type, point, widget->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kOverlayNow};
    std::unique_ptr<ViewEnvironmentHost> host_;
    std::function<void()> finishPrepare;
    FakeSurface* surface = nullptr;
    std::shared_ptr<CountingSounds> sounds = std::make_shared<CountingSounds>();
    std::function<void(QObject*, std::function<void(std::shared_ptr<ReceiptSounds>)>)> prepareSounds;
    QImage backdropBuffer;
    int completions = 0;
    int cancels = 0;
};

TEST_F(ReceiptOverlayTest, APrepareFailureOrNoPictureCompletesAtOnce) {
    for (const bool failing : {true, false}) {
        completions = 0;
        auto overlay = make(failing ? std::optional(ReceiptGLError::unavailable) : std::nullopt, failing);
        EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::preparing);
        EXPECT_FALSE(overlay->actionButton()->isEnabled());
        EXPECT_EQ(overlay->statusLabel()->text(), "Printing receipt…");
        finishPrepare();
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(cancels, 0);
        EXPECT_EQ(surface, nullptr);
    }
}

// The sounds are loaded off the GUI thread: the print waits for them, so that its first burst is
// heard, and prints in silence when there are none.
TEST_F(ReceiptOverlayTest, PrintingWaitsForTheSounds) {
    for (const bool hasSounds : {true, false}) {
        SCOPED_TRACE(hasSounds);
        const auto loaded = std::make_shared<CountingSounds>();
        std::function<void(std::shared_ptr<ReceiptSounds>)> giveSounds;
        sounds = nullptr;
        prepareSounds = [&](QObject*, std::function<void(std::shared_ptr<ReceiptSounds>)> done) {
            giveSounds = std::move(done);
        };
        surface = nullptr;
        auto overlay = make();
        finishPrepare();
        EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::preparing);
        EXPECT_EQ(surface, nullptr);
        ASSERT_TRUE(giveSounds);
        giveSounds(hasSounds ? loaded : nullptr);
        EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
        advance(*overlay, 0.5);
        EXPECT_EQ(loaded->bursts > 0, hasSounds);
        EXPECT_EQ(completions, 0);
    }
}

TEST_F(ReceiptOverlayTest, CancellingDuringPreparationCallsOnlyCancel) {
    auto overlay = make();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay.get(), &escape);
    EXPECT_EQ(cancels, 1);
    finishPrepare();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(surface, nullptr);
    overlay->closeButton()->click();
    EXPECT_EQ(cancels, 1);
}

TEST_F(ReceiptOverlayTest, PrintsInBurstsThenSkipAndBackgroundClick) {
    auto overlay = make();
    finishPrepare();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    EXPECT_TRUE(overlay->actionButton()->isEnabled());
    EXPECT_EQ(overlay->actionButton()->text(), "Skip");
    // The picture is 380 by 700 points, shown at 86 %.
    EXPECT_NEAR(overlay->paperSize().width(), 380 * 0.86, 1e-9);
    EXPECT_NEAR(overlay->paperSize().height(), 700 * 0.86, 1e-9);
    advance(*overlay, 0.5);
    const double early = overlay->feed();
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 0.2);
    EXPECT_EQ(surface->lastPose.progress, early);
    EXPECT_GT(sounds->bursts, 0);
    // Dragging during printing does nothing, and a click cancels.
    overlay->skip();
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::ready);
    EXPECT_EQ(overlay->feed(), 1);
    EXPECT_EQ(overlay->statusLabel()->text(), "Pull to tear off your receipt");
    EXPECT_EQ(overlay->actionButton()->text(), "Tear Off");
    // Beside the paper the dimmed background cancels; on it, it does not.
    mouse(overlay.get(), QEvent::MouseButtonPress, QPointF(400, 100));
    EXPECT_EQ(cancels, 0);
    mouse(overlay.get(), QEvent::MouseButtonRelease, QPointF(400, 100));
    mouse(overlay.get(), QEvent::MouseButtonPress, QPointF(40, 100));
    EXPECT_EQ(cancels, 1);
}

TEST_F(ReceiptOverlayTest, TheWholeRhythmEndsReady) {
    auto overlay = make();
    finishPrepare();
    const auto& schedule = overlay->schedule();
    ASSERT_FALSE(schedule.empty());
    EXPECT_EQ(schedule.back().to, 1);
    EXPECT_GT(schedule[1].silenceAfter, 0);  // the first silence follows the second burst
    advance(*overlay, ReceiptPrintSchedule::end(schedule) + 0.1);
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::ready);
    EXPECT_EQ(overlay->feed(), 1);
    // The sound hears of every burst once, and of every silence once (a fade asked for on every
    // frame would never reach its pause), then of the end.
    const auto silences = std::count_if(schedule.begin(), schedule.end(),
                                        [](const ReceiptFeedBurst& burst) { return burst.silenceAfter > 0; });
    EXPECT_EQ(sounds->bursts, static_cast<int>(schedule.size()));
    EXPECT_EQ(sounds->stops, silences + 1);
}

TEST_F(ReceiptOverlayTest, APartialPullSettlesAndAFullPullTearsOffAndCompletes) {
    auto overlay = make();
    finishPrepare();
    overlay->skip();
    const QPointF grab(450, 200);
    ASSERT_TRUE(overlay->hitShape().contains(grab));
    mouse(overlay.get(), QEvent::MouseButtonPress, grab);
    clock_.advance(0.05);
    mouse(overlay.get(), QEvent::MouseMove, grab + QPointF(60, 200));
    EXPECT_GT(overlay->tear().rightTear, 0);
    EXPECT_LT(overlay->tear().progress(), 1);
    EXPECT_GT(surface->lastPose.tearProgress, 0);
    mouse(overlay.get(), QEvent::MouseButtonRelease, grab + QPointF(60, 200));
    EXPECT_EQ(sounds->releases, 1);
    EXPECT_TRUE(overlay->tear().isSettling);
    advance(*overlay, 3);
    EXPECT_FALSE(overlay->tear().isSettling);
    // The next pull continues from the tear so far and goes through: thrown along the pull.
    const double before = overlay->tear().rightTear;
    mouse(overlay.get(), QEvent::MouseButtonPress, grab);
    clock_.advance(0.05);
    mouse(overlay.get(), QEvent::MouseMove, grab + QPointF(520, 0));
    EXPECT_GT(overlay->tear().rightTear, before);
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::detached);
    EXPECT_EQ(sounds->finishes, 1);
    EXPECT_EQ(completions, 0);
    advance(*overlay, 0.1);
    EXPECT_EQ(completions, 0);
    EXPECT_GT(overlay->tearOffset().x(), 0);
    EXPECT_NEAR(overlay->tearOffset().y(), 0, 1e-9);
    advance(*overlay, 0.2);
    EXPECT_EQ(completions, 1);
    EXPECT_NEAR(overlay->tearOffset().x(), ReceiptPrintingOverlay::kThrowDistance, 1e-9);
    EXPECT_EQ(cancels, 0);
}

TEST_F(ReceiptOverlayTest, TearOffButtonDropsTheSheetAndEscapeStillCancelsBeforeCompletion) {
    auto overlay = make();
    finishPrepare();
    overlay->skip();
    overlay->actionButton()->click();
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::detached);
    EXPECT_FALSE(overlay->actionButton()->isEnabled());
    advance(*overlay, 0.05);
    EXPECT_GT(overlay->tearOffset().y(), 0);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay.get(), &escape);
    EXPECT_EQ(cancels, 1);
    advance(*overlay, 1);
    EXPECT_EQ(completions, 0);
}

// While the overlay covers the page, Tab and Shift+Tab go round its own controls ("Skip" or "Tear
// Off", then "×", which cancels from the keyboard), never to the page beneath; a control that turns
// disabled under the focus hands it on inside the overlay, and Escape still cancels from any of them.
TEST_F(ReceiptOverlayTest, TheKeyboardStaysInsideTheOverlayAndReachesItsCloseButton) {
    QWidget page;
    page.resize(800, 900);
    auto* behind = new QPushButton(QStringLiteral("Behind"), &page);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(testing::processEventsUntil([&] { return page.isActiveWindow(); }));
    auto overlay = make(std::nullopt, true, &page);
    overlay->setFocus(Qt::OtherFocusReason);
    finishPrepare();
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* from = QApplication::focusWidget();
        if (!from) return static_cast<QWidget*>(nullptr);
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(from, &event);
        return QApplication::focusWidget();
    };
    QPushButton* action = overlay->actionButton();
    QPushButton* close = overlay->closeButton();
    struct Step {
        const char* what;
        std::function<void()> before;
        std::vector<QWidget*> forward;  // what Tab reaches from the overlay, in turn
    };
    const Step steps[] = {
        {"printing", [] {}, {action, close, action, close}},
        {"ready", [&] { overlay->skip(); }, {action, close, action}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        overlay->setFocus(Qt::OtherFocusReason);
        for (QWidget* expected : step.forward) EXPECT_EQ(press(Qt::Key_Tab), expected);
        // Backwards the same round the other way.
        const QWidget* last = QApplication::focusWidget();
        EXPECT_EQ(press(Qt::Key_Backtab), last == action ? close : action);
        EXPECT_NE(QApplication::focusWidget(), behind);
        EXPECT_TRUE(overlay->isAncestorOf(QApplication::focusWidget()));
    }
    EXPECT_FALSE(close->accessibleName().isEmpty());
    // "Tear Off" turns disabled as the sheet is thrown: the focus it had stays in the overlay.
    action->setFocus(Qt::TabFocusReason);
    action->click();
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::detached);
    EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), close);
    EXPECT_EQ(press(Qt::Key_Tab), close);
    EXPECT_EQ(cancels, 0);
    press(Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

TEST_F(ReceiptOverlayTest, ASurfaceFailureCompletes) {
    auto overlay = make();
    finishPrepare();
    surface->onFailure();
    EXPECT_EQ(completions, 1);
    advance(*overlay, 1);
    EXPECT_EQ(completions, 1);
}

TEST(ReceiptPrintScheduleTest, ScalesAndRhythm) {
    struct Case {
        double pictureWidth, overlayWidth, scale;
    };
    for (const auto& c : {Case{380, 1000, 0.86}, Case{380, 254, 190.0 / 380}, Case{380, 10, 1.0 / 380}}) {
        EXPECT_DOUBLE_EQ(ReceiptPrintingOverlay::paperScale(c.pictureWidth, c.overlayWidth), c.scale);
    }
    // The longest advances: seven bursts, silences after the 2nd and 5th only.
    const auto bursts = ReceiptPrintSchedule::make([](double, double hi) { return hi; });
    ASSERT_EQ(bursts.size(), 7u);
    EXPECT_EQ(bursts[0].start, ReceiptPrintSchedule::kFirstDelay);
    EXPECT_GT(bursts[1].silenceAfter, 0);
    EXPECT_GT(bursts[4].silenceAfter, 0);
    EXPECT_EQ(bursts[6].silenceAfter, 0);
    EXPECT_EQ(bursts.back().to, 1);
    EXPECT_EQ(ReceiptPrintSchedule::feedAt(bursts, 0), 0);
    EXPECT_DOUBLE_EQ(ReceiptPrintSchedule::feedAt(bursts, 0.08 + 0.24), 0.075);
    EXPECT_EQ(ReceiptPrintSchedule::feedAt(bursts, 100), 1);
    EXPECT_EQ(ReceiptPrintSchedule::make([](double lo, double) { return lo; }).size(), 14u);
}

// The page is copied into memory made for it beforehand when that fits, into memory of its own
// when there is none or it does not fit: the same dimmed page either way.
TEST_F(ReceiptOverlayTest, TheFramesOfTheFeedNeverRepaintThePageBeneath) {
    struct Case {
        const char* name;
        QSize buffer;  // points; empty: none
    };
    for (const auto& c : {Case{"no memory made beforehand", {}}, Case{"memory that fits", {800, 900}},
                          Case{"memory of another size", {400, 900}}}) {
        SCOPED_TRACE(c.name);
        // A window showing a page, the overlay laid over it as the printer lays it over the window.
        QWidget window;
        window.resize(800, 900);
        auto* page = new CountingPage(&window);
        page->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(testing::processEventsUntil([&] { return page->paints > 0; }));
        backdropBuffer = ReceiptPrintingOverlay::backdropBuffer(c.buffer * window.devicePixelRatio());
        auto overlay = make(std::nullopt, true, &window);
        finishPrepare();
        ASSERT_NE(surface, nullptr);
        overlay->repaint();
        const int before = page->paints;
        // Each frame repaints the paper's part of the surface.
        for (int frame = 0; frame < 5; ++frame) {
            advance(*overlay, 1.0 / 60);
            surface->widget()->repaint(QRect(200, 0, 300, 600));
        }
        EXPECT_EQ(page->paints, before);
        // What shows under the paper is the page, dimmed, across the whole overlay.
        const QImage shown = overlay->grab().toImage();
        for (const QPoint point : {QPoint(10, 400), QPoint(790, 10), QPoint(400, 890)}) {
            const QColor colour = shown.pixelColor(point * shown.devicePixelRatio());
            EXPECT_NEAR(colour.red(), 200 * 0.88, 3) << point.x() << "," << point.y();
            EXPECT_NEAR(colour.green(), 40 * 0.88, 3) << point.x() << "," << point.y();
        }
        // A new size shows the page beneath as it is, dimmed by the overlay.
        overlay->resize(700, 800);
        overlay->repaint();
        EXPECT_GT(page->paints, before);
        overlay.reset();
    }
}

}  // namespace
}  // namespace tallimo
