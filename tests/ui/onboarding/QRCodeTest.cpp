// The phone page's QR tile: the drawn modules read back from the rendered tile equal libqrencode's
// own matrix of the store link, the image is made once, and the tile stays white in the dark.
#include <QImage>

#include <gtest/gtest.h>

#include <qrencode.h>

#include <cmath>
#include <memory>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/onboarding/IPhoneView.h"
#include "ui/onboarding/QRCode.h"

namespace tallimo {
namespace {

// Compares what the tile paints with a reference matrix encoded separately in the test, and with
// fixed thresholds and colours. A test builds a `host` first, then tiles from its environment,
// then passes a tile through `render` and reads pixels from the returned image. The clock is a
// fixture member and the host is declared before its tiles, so tiles go first, then the host, then
// the clock that the host points to.
class QRCodeTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_onboarding"); }

    std::unique_ptr<ViewEnvironmentHost> host(bool dark) {
        ViewEnvironmentHost::Options options;
        options.clock = &clock_;
        options.desktop = std::make_unique<StaticDesktopAppearanceSource>(
            DesktopAppearance{dark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, false});
        options.runsMinuteTimer = false;
        options.locale = "en_US";
        options.timeZone = "UTC";
        return std::make_unique<ViewEnvironmentHost>(std::move(options));
    }

    // The image holds `size * ratio` device pixels, and its pixel ratio must be set before
    // rendering so the widget still paints in logical units. The transparent fill matters to the
    // callers: `qGray` ignores alpha, so a pixel the tile left unpainted reads as 0, which counts
    // as dark and not as white.
    static QImage render(QRCode& tile, qreal ratio) {
        tile.resize(tile.sizeHint());
        QImage image(tile.size() * ratio, QImage::Format_ARGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        tile.render(&image);
        return image;
    }

    testing::FakeClock clock_{Date::fromUnix(1776160800)};
};

TEST_F(QRCodeTest, RenderedModulesMatchTheEncodersMatrix) {
    const std::string& link = IPhoneView::storeLink();
    // Version 0 lets libqrencode pick the smallest symbol that holds the link. The length is
    // passed explicitly, and the result must be released with `QRcode_free`, which the pointer
    // does on leaving the test.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> reference(
        QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    ASSERT_TRUE(reference);
    const int width = reference->width;

    for (const qreal ratio : {1.0, 2.0}) {
        auto environment = host(false);
        QRCode tile(environment->environment());
        const QImage image = render(tile, ratio);
        // Where the tile sits in the widget, then one sample at the centre of each module.
        const double top = (tile.height() - QRCode::kTileSize) / 2;
        const QRectF content = QRCode::contentRect().translated(0, top);
        // The content rectangle spans the code plus a margin on both sides. With a width of 25 and
        // a margin of 4, for example, one module would be a 33rd of it.
        const double pitch = content.width() / (width + 2 * QRCode::kMargin);
        int mismatches = 0;
        // Starting at minus the margin takes in the light border too, so a border that is missing
        // or painted over is counted as well.
        for (int y = -QRCode::kMargin; y < width + QRCode::kMargin; ++y) {
            for (int x = -QRCode::kMargin; x < width + QRCode::kMargin; ++x) {
                // The half step lands on a module's centre, away from edges where scaling could
                // blend neighbours. With a margin of 4, column 0 would be sampled 4.5 pitches from
                // the left.
                const double cx = content.left() + (x + QRCode::kMargin + 0.5) * pitch;
                const double cy = content.top() + (y + QRCode::kMargin + 0.5) * pitch;
                // `pixelColor` addresses device pixels and knows nothing of the pixel ratio, so
                // the logical point is scaled first.
                const QColor pixel = image.pixelColor(static_cast<int>(cx * ratio), static_cast<int>(cy * ratio));
                const bool dark = qGray(pixel.rgb()) < 128;
                const bool inside = x >= 0 && y >= 0 && x < width && y < width;
                // libqrencode stores one byte per module, row by row, and only the lowest bit
                // means dark; the others describe the module's role. `inside` has to come first,
                // as it keeps margin coordinates from indexing outside the data.
                const bool expected = inside && (reference->data[y * width + x] & 1) != 0;
                if (dark != expected) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "at scale " << ratio;
    }
}

TEST_F(QRCodeTest, EncodesTheLinkAtLevelMAndKeepsHardEdges) {
    const auto modules = QRCode::encode(IPhoneView::storeLink());
    ASSERT_TRUE(modules);
    const QImage image = QRCode::makeQRImage(IPhoneView::storeLink());
    // Everything below relies on one pixel per module, so a wrong size ends the test here.
    ASSERT_EQ(image.width(), modules->width + 2 * QRCode::kMargin);
    // Only pure black and white: one pixel per module, nothing blended.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // `qRgb` yields an opaque value, so a transparent or half-transparent pixel fails this
            // comparison as well.
            const QRgb pixel = image.pixel(x, y);
            EXPECT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255));
        }
    }
    // The finder pattern's dark corner sits just inside the margin.
    EXPECT_EQ(image.pixel(QRCode::kMargin, QRCode::kMargin), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
}

TEST_F(QRCodeTest, MissingLibraryIsSaidInPlaceOfTheCode) {
    auto environment = host(false);
    const QREncodeLibrary* missing = nullptr;
    QRCode tile(environment->environment(), missing, nullptr);
    QRCode working(environment->environment());
    EXPECT_EQ(tile.accessibleDescription(), QRCode::missingLibraryText("en_US"));
    EXPECT_TRUE(working.accessibleDescription().isEmpty());

    // A code darkens about half of the tile's content; the message only a little of it.
    const auto darkShare = [](QRCode& widget) {
        // At ratio 1 device and logical pixels coincide, so the content rectangle can index the
        // image directly.
        const QImage image = render(widget, 1);
        const QRect content = QRCode::contentRect().translated(0, (widget.height() - QRCode::kTileSize) / 2).toRect();
        int dark = 0;
        // `bottom()` and `right()` of a `QRect` are the last row and column inside it, so the
        // inclusive loops visit exactly height times width pixels, the divisor used below.
        for (int y = content.top(); y <= content.bottom(); ++y) {
            for (int x = content.left(); x <= content.right(); ++x) dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
        return static_cast<double>(dark) / (content.width() * content.height());
    };
    const double message = darkShare(tile);
    EXPECT_GT(message, 0.0);
    EXPECT_LT(message, 0.2);
    EXPECT_GT(darkShare(working), 0.3);
}

TEST_F(QRCodeTest, ImageIsMadeOnceAndTheTileStaysWhiteInTheDark) {
    auto environment = host(true);
    QRCode first(environment->environment());
    QRCode second(environment->environment());
    render(first, 1);
    const QImage image = render(second, 1);
    // The count is read from the class, not from a tile, so it covers both renders: a separate
    // image for `second` would raise it to 2.
    EXPECT_EQ(QRCode::generationCount(), 1);
    EXPECT_FALSE(QRCode::qrImage().isNull());
    const double top = (second.height() - QRCode::kTileSize) / 2;
    // A point of the padding inside the tile: white whatever the appearance.
    EXPECT_EQ(image.pixelColor(4, static_cast<int>(top + QRCode::kTileSize / 2)), QColor(Qt::white));
}

}  // namespace
}  // namespace tallimo
