// The printing overlay on a virtual X display with Mesa's software OpenGL: the one-time check
// succeeds, the surface draws the receipt where the paper geometry says, and a scripted pull tears
// it off and opens the share sheet. Skipped where Xvfb is missing.
#include <QApplication>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/ReceiptPaperGeometry.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptGLSurface.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"
#include "ui/receipt/ReceiptWorkers.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo {
namespace {

// Rows across the middle of the drawn paper whose leftmost covered pixel is only partly covered:
// what multisampling leaves along an edge that does not fall on the pixel grid.
double partlyCoveredEdgeShare(const QImage& paper) {
    int top = -1, bottom = -1;
    for (int y = 0; y < paper.height(); ++y) {
        for (int x = 0; x < paper.width(); ++x) {
            if (qAlpha(paper.pixel(x, y)) > 0) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
        }
    }
    if (top < 0) return 0;
    int rows = 0, partly = 0;
    for (int y = top + (bottom - top) / 3; y < bottom - (bottom - top) / 3; ++y) {
        for (int x = 0; x < paper.width(); ++x) {
            const int alpha = qAlpha(paper.pixel(x, y));
            if (alpha == 0) continue;
            ++rows;
            if (alpha < 245) ++partly;
            break;
        }
    }
    return rows ? static_cast<double>(partly) / rows : 0;
}

const Date kNow = Date::fromUnix(1741262400);

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(false));

// As the app's main does, before any thread starts.
const bool driverConfigured = (ReceiptGLSurface::configureDriver(), true);

// The names of this process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

// The overlay drawing on the in-process surface that these tests look into (the app's default draws
// in the helper process, ReceiptProcessSurfaceTest).
void drawInProcess(ReceiptPrintingOverlay::Options& options) {
    options.prepare = &ReceiptGLSurface::prepare;
    if (!options.makeSurface)
        options.makeSurface = [](QWidget* parent) -> std::unique_ptr<ReceiptPaperSurface> {
            return std::make_unique<ReceiptGLSurface>(parent);
        };
}

class ReceiptGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
        testing::ensureQtApplication("test_ui_receipt_xvfb");
        host_ = testing::makeReceiptTestHost(clock_);
    }

    static void mouse(QWidget* widget, QEvent::Type type, QPointF point) {
        QMouseEvent event(type, point, widget->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kNow};
    std::unique_ptr<ViewEnvironmentHost> host_;
};

// A paper surface that only records, so that the test below watches our own work and not the
// toolkit's composition of OpenGL frames.
class RecordingSurface final : public ReceiptPaperSurface {
public:
    explicit RecordingSurface(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* widget() override { return widget_; }
    void update(const QImage&, const ReceiptPaperPose&) override { ++updates; }
    int updates = 0;

private:
    QWidget* widget_;
};

// Defined first: it needs the process's first receipt, before the check's outcome is known (which
// is forgotten here too, so the check runs whatever ran before).
TEST_F(ReceiptGLTest, TheFirstReceiptStartsWithoutStallingTheEventLoop) {
    const auto snapshot =
        TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kNow), kNow, "UTC");
    QWidget window;
    window.resize(800, 900);
    window.show();
    testing::processEventsUntil([&] { return window.isVisible(); });
    // The caller's picture, with its symbols, as the printer makes it before it prints.
    auto picture = std::make_shared<TokensProfileReceiptPicture>(snapshot, false, ReceiptMetric::cost,
                                                                 TokensProfileReceipt::defaultInk(), "en_US", "UTC");
    picture->withSymbolMarks();

    // Every thread of the receipt's pool is held by the test, so the picture and the sounds wait in
    // its queue, and so is the render thread before it makes its context: the receipt can only
    // start once the test opens them.
    struct Gate {
        std::latch latch{1};
        std::atomic<int> holding{0};
        std::atomic<bool> renderHeld{false};
        std::once_flag opened;
        void open() {
            std::call_once(opened, [this] { latch.count_down(); });
        }
    };
    auto gate = std::make_shared<Gate>();
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() {
            ReceiptGLSurface::setRenderGateForTesting(nullptr);
            gate->open();
        }
    } openAtEnd{gate};
    const int threads = QThread::idealThreadCount();
    for (int i = 0; i < threads; ++i) {
        ReceiptWorkers::run([gate] {
            ++gate->holding;
            gate->latch.wait();
        });
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return gate->holding == threads; }));
    ReceiptGLSurface::setRenderGateForTesting([gate] {
        gate->renderHeld = true;
        gate->latch.wait();
    });

    ReceiptGLSurface::forcePrepareOutcomeForTesting(std::nullopt);
    RecordingSurface* surface = nullptr;
    ReceiptPrintingOverlay::Options options;
    options.render = [picture](const std::string&) { return picture->render(2); };
    options.makeSurface = [&](QWidget* parent) -> std::unique_ptr<ReceiptPaperSurface> {
        auto made = std::make_unique<RecordingSurface>(parent);
        surface = made.get();
        return made;
    };
    options.completion = [] { ADD_FAILURE() << "completed without printing"; };
    options.cancel = [] {};
    options.runsFrameTimer = false;
    drawInProcess(options);
    // The real surface check (a context and three programs) and the picture.
    auto* overlay = new ReceiptPrintingOverlay(host_->environment(), std::move(options), &window);
    overlay->setGeometry(0, 0, 800, 900);
    overlay->show();

    // The window goes on while the receipt waits for its workers: its event loop turns, and no
    // context was made on the GUI thread.
    ASSERT_TRUE(testing::processEventsUntil([&] { return gate->renderHeld.load(); }));
    bool turned = false;
    QTimer::singleShot(0, &window, [&] { turned = true; });
    EXPECT_TRUE(testing::processEventsUntil([&] { return turned; }));
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::preparing);
    EXPECT_FALSE(ReceiptGLSurface::preparedOutcome().has_value()) << "the check ran on the GUI thread";
    EXPECT_EQ(surface, nullptr);

    gate->open();
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }, 30000));
    ReceiptGLSurface::setRenderGateForTesting(nullptr);
    EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    EXPECT_TRUE(ReceiptGLSurface::preparedOutcome().has_value() && !ReceiptGLSurface::preparedOutcome()->has_value());
    ASSERT_NE(ReceiptGLSurface::renderThread(), nullptr);
    EXPECT_NE(ReceiptGLSurface::renderThread(), QThread::currentThread());
    EXPECT_TRUE(surface && surface->updates > 0);
    overlay->cancelPrinting();
    delete overlay;
}

TEST_F(ReceiptGLTest, DrawsThePaperWhereTheGeometrySaysAndTearsOffIntoTheShareSheet) {
    const auto snapshot =
        TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kNow), kNow, "UTC");
    QWidget window;
    window.resize(800, 900);
    QPointer<TokensReceiptSheet> sheet;
    int completions = 0;
    ReceiptPrintingOverlay::Options options;
    auto picture = std::make_shared<TokensProfileReceiptPicture>(snapshot, false, ReceiptMetric::cost,
                                                                 TokensProfileReceipt::defaultInk(), "en_US", "UTC");
    picture->withSymbolMarks();
    options.render = [picture](const std::string&) { return picture->render(2); };
    options.completion = [&] {
        ++completions;
        sheet = TokensReceiptSheet::present(host_->environment(), snapshot, &window);
    };
    options.cancel = [] { ADD_FAILURE() << "cancelled"; };
    options.runsFrameTimer = false;
    drawInProcess(options);
    auto* overlay = new ReceiptPrintingOverlay(host_->environment(), std::move(options), &window);
    overlay->setGeometry(0, 0, 800, 900);
    window.show();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const WId native = window.internalWinId();
    testing::processEventsUntil([&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; });
    ASSERT_TRUE(ReceiptGLSurface::preparedOutcome().has_value());
    ASSERT_FALSE(ReceiptGLSurface::preparedOutcome()->has_value()) << describe(**ReceiptGLSurface::preparedOutcome());
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    // The paper does not make the window anew (which a window manager may place elsewhere): it
    // keeps its native window through the whole print.
    QApplication::processEvents();
    EXPECT_EQ(window.internalWinId(), native);
    auto* surface = dynamic_cast<ReceiptGLSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    surface->setKeepsPaperPass(true);

    overlay->skip();
    // The frame of the whole paper comes from the render thread.
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
    const QImage frame = surface->grabFramebuffer();
    ASSERT_FALSE(surface->hasFailed());
    ASSERT_FALSE(frame.isNull());
    EXPECT_GT(surface->drawCount(), 0);
    const QSizeF paper = overlay->paperSize();
    const auto geometry = ReceiptPaperGeometry::of(overlay->tear(), paper.width(), paper.height(), 800, 900);
    // Near the top of the paper, in its blank margin: the paper colour.
    const auto onPaper = geometry.paperPoint(paper.width() / 2, 12);
    const double ratio = frame.devicePixelRatio();
    const QColor sampled = frame.pixelColor(static_cast<int>(onPaper.x * ratio), static_cast<int>(onPaper.y * ratio));
    EXPECT_NEAR(sampled.red(), 247, 12);
    EXPECT_NEAR(sampled.green(), 245, 12);
    EXPECT_NEAR(sampled.blue(), 237, 12);
    EXPECT_GT(sampled.alpha(), 240);
    // Well beside the paper nothing is drawn.
    EXPECT_LT(frame.pixelColor(static_cast<int>(40 * ratio), static_cast<int>(200 * ratio)).alpha(), 10);

    // A pull to the right from the right half tears it through.
    const QPointF grab(geometry.paperPoint(paper.width() * 0.75, 150).x, 150);
    ASSERT_TRUE(overlay->hitShape().contains(grab));
    mouse(overlay, QEvent::MouseButtonPress, grab);
    for (int step = 1; step <= 10; ++step) {
        clock_.advance(0.02);
        mouse(overlay, QEvent::MouseMove, grab + QPointF(52 * step, 0));
        if (step == 5) {
            ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
            const QImage torn = surface->grabFramebuffer();
            EXPECT_FALSE(torn.isNull());
            // Half torn, the sheet hangs turned: its sides are slanted edges, smoothed by four
            // samples per pixel where the driver offers them.
            EXPECT_EQ(surface->paperSamples(), 4);
            EXPECT_GT(partlyCoveredEdgeShare(surface->paperPass()), 0.5);
        }
    }
    EXPECT_FALSE(surface->hasFailed());
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::detached);
    mouse(overlay, QEvent::MouseButtonRelease, grab + QPointF(520, 0));
    for (int frameIndex = 0; frameIndex < 20 && completions == 0; ++frameIndex) {
        clock_.advance(1.0 / 60);
        overlay->advanceFrame();
    }
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->receipt().id, snapshot.id);
    EXPECT_EQ(window.internalWinId(), native);
    sheet->accept();
}

// A surface whose screen scale the test sets, as a move to a screen of another scale changes it.
class ScaledSurface final : public ReceiptGLSurface {
public:
    using ReceiptGLSurface::ReceiptGLSurface;
    int ratio = 1;

protected:
    int metric(PaintDeviceMetric metric) const override {
        if (metric == PdmDevicePixelRatio) return ratio;
        if (metric == PdmDevicePixelRatioScaled) return ratio * static_cast<int>(devicePixelRatioFScale());
        return ReceiptGLSurface::metric(metric);
    }
};

// Moved to a screen of another scale with nothing else changed, the paper is drawn again at the
// new scale rather than the old frame shown stretched.
TEST_F(ReceiptGLTest, ANewScreenScaleDrawsTheFrameAgain) {
    QObject asker;
    std::optional<std::optional<ReceiptGLError>> prepared;
    ReceiptGLSurface::prepare(&asker, [&](std::optional<ReceiptGLError> error) { prepared = error; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return prepared.has_value(); }));
    ASSERT_FALSE(prepared->has_value()) << describe(**prepared);
    QWidget window;
    window.resize(300, 400);
    auto* surface = new ScaledSurface(&window);
    surface->setGeometry(0, 0, 300, 400);
    window.show();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    QImage picture(200, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    ReceiptPaperPose pose;
    pose.paperWidth = 200;
    pose.paperHeight = 300;
    pose.progress = 1;
    surface->update(picture, pose);
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
    const QImage single = surface->grabFramebuffer();
    EXPECT_EQ(single.devicePixelRatio(), 1);
    EXPECT_EQ(single.size(), QSize(300, 400));
    const int draws = surface->drawCount();
    surface->ratio = 2;
    EXPECT_FALSE(surface->isFrameCurrent());
    surface->grabFramebuffer();
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
    const QImage twice = surface->grabFramebuffer();
    EXPECT_EQ(twice.devicePixelRatio(), 2);
    EXPECT_EQ(twice.size(), QSize(600, 800));
    EXPECT_EQ(surface->drawCount(), draws + 1);
    // Drawn once for the new scale, not again for every later paint.
    surface->grabFramebuffer();
    surface->repaint();
    bool turned = false;
    QTimer::singleShot(0, surface, [&] { turned = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return turned; }));
    EXPECT_TRUE(surface->isFrameCurrent());
    EXPECT_EQ(surface->drawCount(), draws + 1);
    EXPECT_FALSE(surface->hasFailed());
}

// A gate the render thread waits at before each batch of frames while the test holds it.
struct RenderHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.wait(lock, [this] { return !held; });
        --waiting;
    }
    bool isWaiting() {
        std::lock_guard lock(mutex);
        return waiting > 0;
    }
};

// While the render thread is held in the middle of a print, the window goes on: the feed advances,
// new poses are taken and the event loop turns; the frames come once the thread is let go, the
// latest pose only.
TEST_F(ReceiptGLTest, ThePrintGoesOnWhileTheRenderThreadIsBusy) {
    const auto snapshot =
        TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kNow), kNow, "UTC");
    QWidget window;
    window.resize(800, 900);
    auto picture = std::make_shared<TokensProfileReceiptPicture>(snapshot, false, ReceiptMetric::cost,
                                                                 TokensProfileReceipt::defaultInk(), "en_US", "UTC");
    picture->withSymbolMarks();
    ReceiptPrintingOverlay::Options options;
    options.render = [picture](const std::string&) { return picture->render(2); };
    options.completion = [] { ADD_FAILURE() << "completed"; };
    options.cancel = [] {};
    options.runsFrameTimer = false;
    options.uniform = [](double lo, double) { return lo; };
    drawInProcess(options);
    auto* overlay = new ReceiptPrintingOverlay(host_->environment(), std::move(options), &window);
    overlay->setGeometry(0, 0, 800, 900);
    window.show();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }));
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptGLSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
    ASSERT_FALSE(surface->hasFailed());

    auto hold = std::make_shared<RenderHold>();
    struct LetGoAtEnd {
        std::shared_ptr<RenderHold> hold;
        ~LetGoAtEnd() {
            ReceiptGLSurface::setRenderGateForTesting(nullptr);
            hold->release();
        }
    } letGo{hold};
    hold->hold();
    ReceiptGLSurface::setRenderGateForTesting([hold] { hold->pass(); });
    // Into the first burst: the paper moves.
    clock_.advance(0.2);
    overlay->advanceFrame();
    ASSERT_TRUE(testing::processEventsUntil([&] { return hold->isWaiting(); }));
    const int draws = surface->drawCount();
    const double feed = overlay->feed();
    for (int frame = 0; frame < 30; ++frame) {
        clock_.advance(1.0 / 60);
        overlay->advanceFrame();
        bool turned = false;
        QTimer::singleShot(0, &window, [&] { turned = true; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return turned; }));
    }
    EXPECT_GT(overlay->feed(), feed);
    EXPECT_EQ(surface->drawCount(), draws);
    EXPECT_FALSE(surface->isFrameCurrent());
    EXPECT_TRUE(hold->isWaiting());

    hold->release();
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
    EXPECT_FALSE(surface->hasFailed());
    // The held batch and the latest pose: the poses in between were never drawn.
    EXPECT_LE(surface->drawCount(), draws + 2);
    overlay->cancelPrinting();
    delete overlay;
}

// The render thread, its context and the driver's threads go with the last surface; the next
// receipt's check starts them again and its paper is drawn.
TEST_F(ReceiptGLTest, TheRenderThreadEndsWithItsLastSurfaceAndComesBackForTheNext) {
    QImage picture(200, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    ReceiptPaperPose pose;
    pose.paperWidth = 200;
    pose.paperHeight = 300;
    pose.progress = 1;
    QWidget window;
    window.resize(300, 400);
    window.show();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QObject asker;
        std::optional<std::optional<ReceiptGLError>> prepared;
        ReceiptGLSurface::prepare(&asker, [&](std::optional<ReceiptGLError> error) { prepared = error; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return prepared.has_value(); }));
        ASSERT_FALSE(prepared->has_value()) << describe(**prepared);
        const QPointer<QThread> thread = ReceiptGLSurface::renderThread();
        ASSERT_TRUE(thread);
        auto first = std::make_unique<ReceiptGLSurface>(&window);
        auto second = std::make_unique<ReceiptGLSurface>(&window);
        for (auto* surface : {first.get(), second.get()}) {
            surface->setGeometry(0, 0, 300, 400);
            surface->update(picture, pose);
        }
        ASSERT_TRUE(testing::processEventsUntil([&] { return first->isFrameCurrent() && second->isFrameCurrent(); }));
        // One surface gone, the other still draws on the same thread.
        first.reset();
        pose.progress = 0.5;
        second->update(picture, pose);
        ASSERT_TRUE(testing::processEventsUntil([&] { return second->isFrameCurrent() || second->hasFailed(); }));
        EXPECT_FALSE(second->hasFailed());
        EXPECT_EQ(ReceiptGLSurface::renderThread(), thread.data());
        second.reset();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !thread; }));
        EXPECT_EQ(ReceiptGLSurface::renderThread(), nullptr);
    }
}

// The paper is drawn below the window's priority, its picture too, so a software driver's work never
// takes the CPU the window needs; and the driver keeps no threads of its own, which would outlive
// the receipt with the display connection.
TEST_F(ReceiptGLTest, ThePaperIsDrawnBelowTheWindowByNoThreadOfTheDriver) {
    ASSERT_TRUE(driverConfigured);
    std::atomic<int> renderNice{-100};
    std::atomic<int> poolNice{-100};
    ReceiptGLSurface::setRenderGateForTesting([&] { renderNice = ::getpriority(PRIO_PROCESS, 0); });
    struct NoGateAtEnd {
        ~NoGateAtEnd() { ReceiptGLSurface::setRenderGateForTesting(nullptr); }
    } noGate;
    ReceiptWorkers::run([&] { poolNice = ::getpriority(PRIO_PROCESS, 0); });
    QImage picture(200, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    ReceiptPaperPose pose;
    pose.paperWidth = 200;
    pose.paperHeight = 300;
    pose.progress = 1;
    QWidget window;
    window.resize(300, 400);
    window.show();
    QObject asker;
    std::optional<std::optional<ReceiptGLError>> prepared;
    ReceiptGLSurface::prepare(&asker, [&](std::optional<ReceiptGLError> error) { prepared = error; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return prepared.has_value(); }));
    ASSERT_FALSE(prepared->has_value()) << describe(**prepared);
    ReceiptGLSurface surface(&window);
    surface.setGeometry(0, 0, 300, 400);
    surface.update(picture, pose);
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface.isFrameCurrent() || surface.hasFailed(); }));
    ASSERT_FALSE(surface.hasFailed());
    ReceiptWorkers::waitForDoneForTesting();

    const int windowNice = ::getpriority(PRIO_PROCESS, 0);
    EXPECT_GT(renderNice.load(), windowNice);
    EXPECT_GT(poolNice.load(), windowNice);
    for (const auto& name : threadNames()) {
        EXPECT_EQ(name.find("llvmpipe"), std::string::npos) << name;
        EXPECT_EQ(name.find("disk$"), std::string::npos) << name;
    }
}

// Last: it ends the receipt's workers as the app does when it quits. Quitting while the render thread
// is held in the middle of a print does not wait for it past the limit; let go, it stops and ends.
TEST_F(ReceiptGLTest, QuittingWhilePrintingStopsTheRenderThread) {
    QObject asker;
    std::optional<std::optional<ReceiptGLError>> prepared;
    ReceiptGLSurface::prepare(&asker, [&](std::optional<ReceiptGLError> error) { prepared = error; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return prepared.has_value(); }));
    ASSERT_FALSE(prepared->has_value()) << describe(**prepared);
    QWidget window;
    window.resize(300, 400);
    auto* surface = new ReceiptGLSurface(&window);
    surface->setGeometry(0, 0, 300, 400);
    window.show();
    QImage picture(200, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    ReceiptPaperPose pose;
    pose.paperWidth = 200;
    pose.paperHeight = 300;
    pose.progress = 0.5;
    const QPointer<QThread> renderThread = ReceiptGLSurface::renderThread();
    ASSERT_TRUE(renderThread);

    auto hold = std::make_shared<RenderHold>();
    struct LetGoAtEnd {
        std::shared_ptr<RenderHold> hold;
        ~LetGoAtEnd() {
            ReceiptGLSurface::setRenderGateForTesting(nullptr);
            hold->release();
        }
    } letGo{hold};
    hold->hold();
    ReceiptGLSurface::setRenderGateForTesting([hold] { hold->pass(); });
    surface->update(picture, pose);
    ASSERT_TRUE(testing::processEventsUntil([&] { return hold->isWaiting(); }));

    EXPECT_FALSE(ReceiptWorkers::finishAtQuit(std::chrono::steady_clock::now()));
    EXPECT_TRUE(hold->isWaiting());
    hold->release();
    EXPECT_TRUE(ReceiptWorkers::finishAtQuit(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_TRUE(renderThread->isFinished());
    // The surface goes after its renderer without waiting for anything.
    delete surface;
}

}  // namespace
}  // namespace tallimo
