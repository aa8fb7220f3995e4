// The printing overlay on a virtual X display with Mesa's software OpenGL: the one-time check
// succeeds, the surface draws the receipt where the paper geometry says, and a scripted pull tears
// it off and opens the share sheet. Skipped where Xvfb is missing.
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "core/app/presentation/ReceiptPaperGeometry.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptGLSurface.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo {
namespace {

const Date kNow = Date::fromUnix(1741262400);

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(false));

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

TEST_F(ReceiptGLTest, DrawsThePaperWhereTheGeometrySaysAndTearsOffIntoTheShareSheet) {
    const auto snapshot =
        TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kNow), kNow, "UTC");
    QWidget window;
    window.resize(800, 900);
    QPointer<TokensReceiptSheet> sheet;
    int completions = 0;
    ReceiptPrintingOverlay::Options options;
    options.render = [&](const std::string& locale) {
        return TokensProfileReceipt(snapshot, false, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(), locale,
                                    "UTC")
            .render(2);
    };
    options.completion = [&] {
        ++completions;
        sheet = TokensReceiptSheet::present(host_->environment(), snapshot, &window);
    };
    options.cancel = [] { ADD_FAILURE() << "cancelled"; };
    options.runsFrameTimer = false;
    auto* overlay = new ReceiptPrintingOverlay(host_->environment(), std::move(options), &window);
    overlay->setGeometry(0, 0, 800, 900);
    window.show();
    for (int i = 0; i < 20 && overlay->phase() == ReceiptPrintingOverlay::Phase::preparing; ++i) {
        QApplication::processEvents();
    }
    ASSERT_TRUE(ReceiptGLSurface::preparedOutcome().has_value());
    ASSERT_FALSE(ReceiptGLSurface::preparedOutcome()->has_value()) << describe(**ReceiptGLSurface::preparedOutcome());
    ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
    auto* surface = dynamic_cast<ReceiptGLSurface*>(overlay->surface());
    ASSERT_NE(surface, nullptr);

    overlay->skip();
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
            const QImage torn = surface->grabFramebuffer();
            EXPECT_FALSE(torn.isNull());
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
    sheet->accept();
}

}  // namespace
}  // namespace tallimo
