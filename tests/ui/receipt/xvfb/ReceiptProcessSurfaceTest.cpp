// The printing overlay on a virtual X display with Mesa's software OpenGL, drawing its paper in the
// helper process as the app does: the paper comes back drawn where the geometry says through the
// shared frames, a pull tears it off into the share sheet, the helper ends when the receipt closes
// and dies with the app, and a helper that dies or cannot be found ends the animation the way a
// failed surface does. Skipped where Xvfb is missing.
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/presentation/ReceiptPaperGeometry.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/receipt/ReceiptPaperProtocol.h"
#include "ui/receipt/ReceiptPaperRenderer.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"
#include "ui/receipt/ReceiptProcessSurface.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo {
namespace {

const Date kPrintedAt = Date::fromUnix(1741262400);

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(false));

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

// The nice value of a process (/proc/<pid>/stat, field 19).
int niceOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    return std::stoi(field);
}

// The name and scheduling policy of each thread of a process by id (/proc/<pid>/task/*/stat, field 41).
std::map<pid_t, std::pair<std::string, int>> threadPolicies(pid_t pid) {
    std::map<pid_t, std::pair<std::string, int>> policies;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i) {
        }
        policies[static_cast<pid_t>(std::atoi(task.path().filename().c_str()))] = {
            line.substr(open + 1, close - open - 1), std::stoi(field)};
    }
    return policies;
}

// The cores this process may run on.
int usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// Other programs that keep every core busy, at the usual priority, while it lives.
class BusyCores {
public:
    BusyCores() {
        for (int i = 0; i < usableCores(); ++i) {
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& spinner : spinners_) spinner.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// What the helper draws and starts with may take a while on a slow machine: a software driver at a
// low priority, built with the sanitizers, while the test's event loop spins.
constexpr int kHelperMs = 120000;

// Gone for good: ended and its exit collected (a process that ended but was not collected still
// has its entry).
bool processGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

class ReceiptProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
        testing::ensureQtApplication("test_ui_receipt_xvfb");
        host_ = testing::makeReceiptTestHost(clock_);
        ReceiptPaperProcess::setHelperPathForTesting(std::filesystem::path(TALLIMO_BINARY_DIR) / "tallimo-paper");
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 900);
        window_->show();
    }
    void TearDown() override { ReceiptPaperProcess::setHelperPathForTesting(std::nullopt); }

    // An overlay with the app's own surface and helper, its picture painted on the GUI thread and
    // no sounds.
    ReceiptPrintingOverlay* printOverlay() {
        const auto snapshot =
            TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kPrintedAt), kPrintedAt, "UTC");
        auto picture = std::make_shared<TokensProfileReceiptPicture>(
            snapshot, false, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(), "en_US", "UTC");
        ReceiptPrintingOverlay::Options options;
        options.render = [picture](const std::string&) { return picture->render(2); };
        options.rendersOnWorker = false;
        options.prepareSounds = [](QObject*, std::function<void(std::shared_ptr<ReceiptSounds>)> done) {
            done(nullptr);
        };
        options.completion = [this] {
            ++completions_;
            if (onCompletion_) onCompletion_();
        };
        options.cancel = [] {};
        options.runsFrameTimer = false;
        auto* overlay = new ReceiptPrintingOverlay(host_->environment(), std::move(options), window_.get());
        overlay->setGeometry(0, 0, 800, 900);
        overlay->show();
        return overlay;
    }

    testing::FakeClock clock_{kPrintedAt};
    std::unique_ptr<ViewEnvironmentHost> host_;
    std::unique_ptr<QWidget> window_;
    int completions_ = 0;
    std::function<void()> onCompletion_;

    static void mouse(QWidget* widget, QEvent::Type type, QPointF point) {
        QMouseEvent event(type, point, widget->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
};

TEST_F(ReceiptProcessTest, ThePaperIsDrawnInAHelperThatEndsWhenTheReceiptCloses) {
    auto* overlay = printOverlay();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }, kHelperMs));
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptProcessSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    const pid_t helper = surface->helperPid();
    ASSERT_GT(helper, 0);
    EXPECT_FALSE(processGone(helper));
    // Below the window: the driver's drawing never takes the CPU the window needs to answer. Its
    // rasterizing threads run at the helper's priority, and on one core fewer than there are.
    EXPECT_GT(niceOf(helper), niceOf(::getpid()));
    const auto threads = threadPolicies(helper);
    int rasterizers = 0;
    for (const auto& [id, thread] : threads) {
        if (thread.first.rfind("llvmpipe", 0) != 0) continue;
        ++rasterizers;
        EXPECT_EQ(thread.second, SCHED_OTHER) << thread.first;
    }
    EXPECT_EQ(rasterizers, std::max(0, usableCores() - 1));
    ASSERT_TRUE(threads.contains(helper));
    EXPECT_EQ(threads.at(helper).second, SCHED_OTHER);

    // Drawn while other programs keep every core busy (a build on all of them).
    {
        const BusyCores busy;
        overlay->skip();
        ASSERT_TRUE(
            testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }, kHelperMs));
    }
    ASSERT_FALSE(surface->hasFailed());
    // The frame read out of the helper's memory shows the paper where the geometry puts it.
    const QImage frame = surface->grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    const QSizeF paper = overlay->paperSize();
    const auto geometry = ReceiptPaperGeometry::of(overlay->tear(), paper.width(), paper.height(), 800, 900);
    const auto onPaper = geometry.paperPoint(paper.width() / 2, 12);
    const double ratio = frame.devicePixelRatio();
    const QColor sampled = frame.pixelColor(static_cast<int>(onPaper.x * ratio), static_cast<int>(onPaper.y * ratio));
    EXPECT_NEAR(sampled.red(), 247, 12);
    EXPECT_NEAR(sampled.green(), 245, 12);
    EXPECT_NEAR(sampled.blue(), 237, 12);
    EXPECT_GT(sampled.alpha(), 240);
    EXPECT_LT(frame.pixelColor(static_cast<int>(40 * ratio), static_cast<int>(200 * ratio)).alpha(), 10);

    // The receipt closes: its helper ends and nothing of it is left, not even an exit to collect.
    overlay->cancelPrinting();
    delete overlay;
    EXPECT_TRUE(testing::processEventsUntil([&] { return processGone(helper); }));
    EXPECT_EQ(completions_, 0);
}

// A pull to the right from the right half of the fed paper tears it through and opens the share
// sheet, and the window keeps its native window all along (a GL widget would make it anew, which a
// window manager may place elsewhere). The half-torn pose, drawn by the renderer itself, shows the
// sheet's slanted sides smoothed by four samples per pixel where the driver offers them.
TEST_F(ReceiptProcessTest, APullTearsThePaperOffIntoTheShareSheet) {
    const auto snapshot =
        TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kPrintedAt), kPrintedAt, "UTC");
    QPointer<TokensReceiptSheet> sheet;
    onCompletion_ = [&] { sheet = TokensReceiptSheet::present(host_->environment(), snapshot, window_.get()); };
    auto* overlay = printOverlay();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }));
    const WId native = window_->internalWinId();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }, kHelperMs));
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptProcessSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    overlay->skip();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }, kHelperMs));
    QApplication::processEvents();
    EXPECT_EQ(window_->internalWinId(), native);

    const QSizeF paper = overlay->paperSize();
    const auto geometry = ReceiptPaperGeometry::of(overlay->tear(), paper.width(), paper.height(), 800, 900);
    const QPointF grab(geometry.paperPoint(paper.width() * 0.75, 150).x, 150);
    ASSERT_TRUE(overlay->hitShape().contains(grab));
    std::optional<ReceiptPaperPose> halfTorn;
    mouse(overlay, QEvent::MouseButtonPress, grab);
    for (int step = 1; step <= 10; ++step) {
        clock_.advance(0.02);
        mouse(overlay, QEvent::MouseMove, grab + QPointF(52 * step, 0));
        if (step == 5) {
            halfTorn = overlay->pose();
            ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); },
                                                    kHelperMs));
            EXPECT_FALSE(surface->grabFramebuffer().isNull());
        }
    }
    EXPECT_FALSE(surface->hasFailed());
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::detached);
    mouse(overlay, QEvent::MouseButtonRelease, grab + QPointF(520, 0));
    for (int frameIndex = 0; frameIndex < 20 && completions_ == 0; ++frameIndex) {
        clock_.advance(1.0 / 60);
        overlay->advanceFrame();
    }
    EXPECT_EQ(completions_, 1);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->receipt().id, snapshot.id);
    EXPECT_EQ(window_->internalWinId(), native);
    sheet->accept();
    delete overlay;

    ASSERT_TRUE(halfTorn.has_value());
    ASSERT_GT(halfTorn->tearProgress, 0);
    ReceiptPaperRenderer renderer;
    ASSERT_FALSE(renderer.setUp(nullptr).has_value());
    ReceiptPaperRenderer::Paper drawn;
    const auto picture = TokensProfileReceiptPicture(snapshot, false, ReceiptMetric::cost,
                                                     TokensProfileReceipt::defaultInk(), "en_US", "UTC")
                             .render(2);
    const ReceiptPaperFrame frame = renderer.draw(drawn, {1, picture, *halfTorn, QSize(800, 900), 1, true});
    EXPECT_FALSE(frame.error.has_value());
    EXPECT_EQ(frame.samples, 4);
    EXPECT_GT(partlyCoveredEdgeShare(frame.paperPass), 0.5);
    renderer.release(drawn);
}

// A surface whose screen scale the test sets, as a move to a screen of another scale changes it.
class ScaledSurface final : public ReceiptProcessSurface {
public:
    using ReceiptProcessSurface::ReceiptProcessSurface;
    int ratio = 1;

protected:
    int metric(PaintDeviceMetric metric) const override {
        if (metric == PdmDevicePixelRatio) return ratio;
        if (metric == PdmDevicePixelRatioScaled) return ratio * static_cast<int>(devicePixelRatioFScale());
        return ReceiptProcessSurface::metric(metric);
    }
};

// Moved to a screen of another scale with nothing else changed, the paper is drawn again at the
// new scale rather than the old frame shown stretched, once.
TEST_F(ReceiptProcessTest, ANewScreenScaleDrawsTheFrameAgain) {
    auto* surface = new ScaledSurface(window_.get());
    surface->setGeometry(0, 0, 300, 400);
    surface->show();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }));
    QImage picture(200, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    ReceiptPaperPose pose;
    pose.paperWidth = 200;
    pose.paperHeight = 300;
    pose.progress = 1;
    surface->update(picture, pose);
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }, kHelperMs));
    const QImage single = surface->grabFramebuffer();
    EXPECT_EQ(single.devicePixelRatio(), 1);
    EXPECT_EQ(single.size(), QSize(300, 400));
    const int draws = surface->drawCount();
    surface->ratio = 2;
    surface->repaint();
    EXPECT_FALSE(surface->isFrameCurrent());
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }, kHelperMs));
    const QImage twice = surface->grabFramebuffer();
    EXPECT_EQ(twice.devicePixelRatio(), 2);
    EXPECT_EQ(twice.size(), QSize(600, 800));
    EXPECT_EQ(surface->drawCount(), draws + 1);
    // Drawn once for the new scale, not again for every later paint.
    surface->repaint();
    bool turned = false;
    QTimer::singleShot(0, surface, [&] { turned = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return turned; }));
    EXPECT_TRUE(surface->isFrameCurrent());
    EXPECT_EQ(surface->drawCount(), draws + 1);
    EXPECT_FALSE(surface->hasFailed());
    delete surface;
}

// The window never waits for the helper: with the helper stopped in the middle of the feed, the
// paper goes on feeding and the event loop turns; let go, the helper draws the latest pose only.
TEST_F(ReceiptProcessTest, ThePrintGoesOnWhileTheHelperIsStopped) {
    auto* overlay = printOverlay();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }, kHelperMs));
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptProcessSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }, kHelperMs));
    const pid_t helper = surface->helperPid();
    ASSERT_GT(helper, 0);

    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    struct ContinueAtEnd {
        pid_t pid;
        ~ContinueAtEnd() { ::kill(pid, SIGCONT); }
    } continueAtEnd{helper};
    const int draws = surface->drawCount();
    const double feed = overlay->feed();
    for (int frame = 0; frame < 30; ++frame) {
        clock_.advance(0.1);
        overlay->advanceFrame();
        bool turned = false;
        QTimer::singleShot(0, window_.get(), [&] { turned = true; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return turned; }));
    }
    EXPECT_GT(overlay->feed(), feed);
    EXPECT_EQ(surface->drawCount(), draws);
    EXPECT_FALSE(surface->isFrameCurrent());

    ::kill(helper, SIGCONT);
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }, kHelperMs));
    EXPECT_FALSE(surface->hasFailed());
    // The pose asked for before the stop and the latest: none of those in between.
    EXPECT_LE(surface->drawCount(), draws + 2);
    overlay->cancelPrinting();
    delete overlay;
}

// Where the helper dies while the paper prints, or cannot be started at all, the receipt goes
// straight to its end, as for a surface that cannot draw.
TEST_F(ReceiptProcessTest, AHelperThatDiesOrIsMissingEndsTheAnimation) {
    struct Case {
        const char* name;
        bool installed;
    };
    for (const Case& c : {Case{"killed while printing", true}, Case{"not installed", false}}) {
        SCOPED_TRACE(c.name);
        completions_ = 0;
        if (!c.installed) ReceiptPaperProcess::setHelperPathForTesting(std::filesystem::path("/nonexistent/helper"));
        auto* overlay = printOverlay();
        pid_t helper = -1;
        if (c.installed) {
            ASSERT_TRUE(testing::processEventsUntil(
                [&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }, kHelperMs));
            ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
            auto* surface = dynamic_cast<ReceiptProcessSurface*>(overlay->surface());
            ASSERT_NE(surface, nullptr);
            helper = surface->helperPid();
            ASSERT_GT(helper, 0);
            ::kill(helper, SIGKILL);
        }
        EXPECT_TRUE(testing::processEventsUntil([&] { return completions_ > 0; }));
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::finished);
        if (helper > 0) {
            EXPECT_TRUE(testing::processEventsUntil([&] { return processGone(helper); }));
        }
        delete overlay;
    }
}

// The helper dies with the process that started it, whatever that process had time to do: here a
// shell starts it and is killed once the helper has said it can draw.
TEST_F(ReceiptProcessTest, TheHelperDiesWithTheProcessThatStartedIt) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::string helper = std::string(TALLIMO_BINARY_DIR) + "/tallimo-paper";
    // The helper's end at the descriptor it looks for, in the shell and so in the helper.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], ReceiptPaperProtocol::kSocketDescriptor);
    const char* script = "\"$0\" $$ & wait";
    char* arguments[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                         const_cast<char*>(helper.c_str()), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    const auto next = [&](int timeoutMs) {
        pollfd watched{pair[0], POLLIN, 0};
        if (::poll(&watched, 1, timeoutMs) != 1) return ssize_t(-2);
        unsigned char message[sizeof(ReceiptPaperProtocol::Frame)];
        int fd = -1;
        const ssize_t got = ReceiptPaperProtocol::receive(pair[0], message, sizeof message, fd);
        if (fd >= 0) ::close(fd);
        return got;
    };
    EXPECT_EQ(next(kHelperMs), static_cast<ssize_t>(sizeof(ReceiptPaperProtocol::Ready)));
    testing::killAndReap(shell);
    // The socket's last holder has gone: the helper.
    EXPECT_EQ(next(kHelperMs), 0);
    ::close(pair[0]);
}

}  // namespace
}  // namespace tallimo
