// The printing overlay drawing its paper in the helper process, as the app does: the paper comes
// back drawn through the shared frames, the helper ends when the receipt closes, and a helper that
// dies or cannot be found ends the animation the way a failed surface does. Skipped where Xvfb is
// missing.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/presentation/ReceiptPaperGeometry.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/receipt/ReceiptPaperProtocol.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"
#include "ui/receipt/ReceiptProcessSurface.h"
#include "ui/receipt/TokensProfileReceipt.h"

namespace tallimo {
namespace {

const Date kPrintedAt = Date::fromUnix(1741262400);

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
        options.completion = [this] { ++completions_; };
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
};

TEST_F(ReceiptProcessTest, ThePaperIsDrawnInAHelperThatEndsWhenTheReceiptCloses) {
    auto* overlay = printOverlay();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }));
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptProcessSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    const pid_t helper = surface->helperPid();
    ASSERT_GT(helper, 0);
    EXPECT_FALSE(processGone(helper));

    overlay->skip();
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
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

// The window never waits for the helper: with the helper stopped in the middle of the feed, the
// paper goes on feeding and the event loop turns; let go, the helper draws the latest pose only.
TEST_F(ReceiptProcessTest, ThePrintGoesOnWhileTheHelperIsStopped) {
    auto* overlay = printOverlay();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }));
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptProcessSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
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
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->isFrameCurrent() || surface->hasFailed(); }));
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
                [&] { return overlay->phase() != ReceiptPrintingOverlay::Phase::preparing; }));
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
    EXPECT_EQ(next(30000), static_cast<ssize_t>(sizeof(ReceiptPaperProtocol::Ready)));
    ::kill(shell, SIGKILL);
    int status = 0;
    ::waitpid(shell, &status, 0);
    // The socket's last holder has gone: the helper.
    EXPECT_EQ(next(30000), 0);
    ::close(pair[0]);
}

}  // namespace
}  // namespace tallimo
