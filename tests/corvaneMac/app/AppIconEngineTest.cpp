// The app icon drawn ahead on a thread of its own: every size and mode the window manager, the tray
// or a dialog asks for has the pixels the SVG icon engine gives, whether drawn ahead or on demand.
#include "corvaneMac/app/AppIconEngine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <thread>

#include "corvaneMac/app/CorvaneMacApp.h"
#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

const QString kFile = QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg");

QImage pixels(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

class AppIconEngineTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_corvaneMac_app"); }
};

TEST_F(AppIconEngineTest, SizesAreDrawnAheadWithoutBeingAskedFor) {
    auto* engine = new AppIconEngine(kFile, AppIconEngine::windowManagerSizes());
    const QIcon icon(engine);
    // The thread needs no event loop and no request; this only waits for it to be done.
    for (int i = 0; i < 1000 && engine->drawnCount() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(engine->drawnCount(), 4);
    EXPECT_EQ(icon.availableSizes(), QList<QSize>()) << "the window manager keeps being given its own choice of sizes";
}

TEST_F(AppIconEngineTest, PixelsEqualTheSvgEnginesAtEverySizeAndMode) {
    const QIcon svg(kFile);
    const QIcon app = CorvaneMacApp::applicationIcon();
    struct Case {
        QSize size;
        QIcon::Mode mode;
    };
    const Case cases[] = {
        {{16, 16}, QIcon::Normal},  {{32, 32}, QIcon::Normal},   {{64, 64}, QIcon::Normal},
        {{128, 128}, QIcon::Normal}, {{22, 22}, QIcon::Normal},  {{48, 24}, QIcon::Normal},
        {{32, 32}, QIcon::Disabled}, {{22, 22}, QIcon::Selected},
    };
    for (const auto& [size, mode] : cases) {
        const QPixmap expected = svg.pixmap(size, 1.0, mode);
        const QPixmap actual = app.pixmap(size, 1.0, mode);
        ASSERT_FALSE(actual.isNull());
        EXPECT_EQ(actual.size(), expected.size()) << size.width() << "x" << size.height();
        EXPECT_EQ(pixels(actual), pixels(expected)) << size.width() << "x" << size.height() << " mode " << mode;
        EXPECT_EQ(app.actualSize(size, mode), svg.actualSize(size, mode));
    }
    // Painted into a rectangle, as a tray or a dialog does.
    QImage painted(40, 40, QImage::Format_ARGB32_Premultiplied), reference = painted;
    painted.fill(Qt::transparent);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&painted);
        app.paint(&painter, QRect(4, 4, 32, 32));
        QPainter svgPainter(&reference);
        svg.paint(&svgPainter, QRect(4, 4, 32, 32));
    }
    EXPECT_EQ(painted, reference);
}

}  // namespace
}  // namespace tallimo
