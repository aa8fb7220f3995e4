// This program runs the whole application at twice the pixel density (QT_SCALE_FACTOR=2, as on a
// 200 % desktop): symbols must fill their slot, centred, in sharp device pixels.
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/QtTestApplication.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {
namespace {

// Before main(), so the application object made by the first test already runs at 2x.
const bool kScaled = [] { return ::setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

// The smallest rectangle holding every pixel with ink (alpha above a quarter), in device pixels.
QRect inkedBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 64) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

class ScaledSymbolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kScaled);
        testing::ensureQtApplication("test_ui_components_scaled");
    }

    // The widget as the screen shows it: its own pixels at the screen's ratio.
    static QImage shown(QWidget& widget) {
        widget.setAttribute(Qt::WA_TranslucentBackground);
        widget.setAutoFillBackground(false);
        widget.show();
        QCoreApplication::processEvents();
        QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        widget.render(&image, {}, {}, QWidget::DrawChildren);
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    // The symbol's own ink at `size`, 2x, as the rectangle it covers in its square.
    static QRect ownBounds(const char* symbol, int size) {
        const QImage alone =
            SymbolIcon::pixmap(symbol, size, Qt::black, 2).toImage().convertToFormat(QImage::Format_ARGB32);
        return inkedBounds(alone);
    }
};

TEST_F(ScaledSymbolsTest, TheScreenRunsAtTwiceTheDensity) { EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), 2); }

TEST_F(ScaledSymbolsTest, APixmapHasTheSymbolsSizeInDevicePixels) {
    const QPixmap pixmap = SymbolIcon::pixmap("checkmark.circle.fill", 16, Qt::black, 2);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2);
    // The ink spans most of the square, not a quarter of it in a corner.
    const QRect ink = ownBounds("checkmark.circle.fill", 16);
    EXPECT_GE(ink.width(), 24) << ink.width();
    EXPECT_NEAR(ink.center().x(), 16, 2);
    EXPECT_NEAR(ink.center().y(), 16, 2);
}

// Each way a view shows a symbol, in a 32-point slot around a 16-point symbol: its ink lies where
// the symbol's own pixmap puts it, offset to the slot's middle.
TEST_F(ScaledSymbolsTest, EveryWayOfShowingASymbolDrawsItFullSizeAndCentred) {
    constexpr const char* kSymbol = "checkmark.circle.fill";
    const QRect expected = ownBounds(kSymbol, 16).translated(16, 16);

    SymbolView view(kSymbol, 16, Qt::black);
    view.resize(32, 32);

    QToolButton button;
    button.setAutoRaise(true);
    button.setIcon(SymbolIcon::icon(kSymbol, 16, Qt::black));
    button.setIconSize(QSize(16, 16));
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
    button.setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    button.resize(32, 32);

    QLabel label;
    label.setAlignment(Qt::AlignCenter);
    label.setPixmap(SymbolIcon::pixmap(kSymbol, 16, Qt::black, label.devicePixelRatioF()));
    label.resize(32, 32);

    const std::pair<const char*, QWidget*> cases[] = {{"view", &view}, {"icon", &button}, {"label", &label}};
    for (const auto& [name, widget] : cases) {
        const QRect ink = inkedBounds(shown(*widget));
        EXPECT_LE(std::abs(ink.left() - expected.left()), 1) << name << " left " << ink.left();
        EXPECT_LE(std::abs(ink.top() - expected.top()), 1) << name << " top " << ink.top();
        EXPECT_LE(std::abs(ink.width() - expected.width()), 2) << name << " width " << ink.width();
        EXPECT_LE(std::abs(ink.height() - expected.height()), 2) << name << " height " << ink.height();
    }
}

}  // namespace
}  // namespace tallimo
