// The phone page's QR tile: the drawn modules read back from the rendered tile equal libqrencode's
// own matrix of the store link, the image is made once, and the tile stays white in the dark.
#include <QImage>

#include <gtest/gtest.h>

#include <qrencode.h>

#include <cmath>
#include <memory>

#include "ui/components/DesktopAppearanceSource.h"
#include "ui/onboarding/MacIPhoneView.h"
#include "ui/onboarding/MacQRCode.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

class MacQRCodeTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_onboarding"); }

    // Builds an environment that depends on nothing outside the test: fixed clock, appearance,
    // language and zone, and no minute timer. It keeps a pointer to clock_, so a host must not
    // outlive the fixture; the tests hold theirs as locals.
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

    // The tile is in no layout, so it is given its preferred size by hand. The image has size
    // times ratio device pixels, and setting its ratio lets the tile paint in its usual logical
    // units.
    static QImage render(MacQRCode& tile, qreal ratio) {
        tile.resize(tile.sizeHint());
        QImage image(tile.size() * ratio, QImage::Format_ARGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        tile.render(&image);
        return image;
    }

    testing::FakeClock clock_{Date::fromUnix(1776160800)};
};

TEST_F(MacQRCodeTest, RenderedModulesMatchTheEncodersMatrix) {
    const std::string& link = MacIPhoneView::storeLink();
    // Version 0 lets the library pick the smallest code that holds the link at level M. The result
    // is allocated by the library and must go back through QRcode_free, hence the custom deleter.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> reference(
        QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    ASSERT_TRUE(reference);
    const int width = reference->width;

    for (const qreal ratio : {1.0, 2.0}) {
        auto environment = host(false);
        MacQRCode tile(environment->environment());
        const QImage image = render(tile, ratio);
        // Where the tile sits in the widget, then one sample at the centre of each module.
        const double top = (tile.height() - MacQRCode::kTileSize) / 2;
        // The tile is centred vertically in the widget, so half of the spare height is added to
        // the content's top.
        const QRectF content = MacQRCode::contentRect().translated(0, top);
        // The content spans the code and a margin on both sides, so the width is shared among
        // width + 2 * kMargin modules.
        const double pitch = content.width() / (width + 2 * MacQRCode::kMargin);
        int mismatches = 0;
        // The loop starts in the margin, not at the code: the quiet zone has to be read back as
        // light too, as scanners rely on it.
        for (int y = -MacQRCode::kMargin; y < width + MacQRCode::kMargin; ++y) {
            for (int x = -MacQRCode::kMargin; x < width + MacQRCode::kMargin; ++x) {
                // The half module aims at the middle, away from edges. The outermost margin
                // module, x = -kMargin, is sampled at left + 0.5 * pitch.
                const double cx = content.left() + (x + MacQRCode::kMargin + 0.5) * pitch;
                const double cy = content.top() + (y + MacQRCode::kMargin + 0.5) * pitch;
                // Positions are logical while pixelColor counts device pixels, so they are scaled:
                // at ratio 2 a point at 10.5 reads pixel 21.
                const QColor pixel = image.pixelColor(static_cast<int>(cx * ratio), static_cast<int>(cy * ratio));
                const bool dark = qGray(pixel.rgb()) < 128;
                const bool inside = x >= 0 && y >= 0 && x < width && y < width;
                // Only the lowest bit of a libqrencode byte is the module's colour; the others
                // describe its role. Testing inside first also keeps margin positions from
                // indexing outside the data.
                const bool expected = inside && (reference->data[y * width + x] & 1) != 0;
                // Counted, not expected one by one, so a shifted code gives one failure with a
                // number instead of hundreds.
                if (dark != expected) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "at scale " << ratio;
    }
}

TEST_F(MacQRCodeTest, EncodesTheLinkAtLevelMAndKeepsHardEdges) {
    const auto modules = MacQRCode::encode(MacIPhoneView::storeLink());
    ASSERT_TRUE(modules);
    const QImage image = MacQRCode::makeQRImage(MacIPhoneView::storeLink());
    ASSERT_EQ(image.width(), modules->width + 2 * MacQRCode::kMargin);
    // Only pure black and white: one pixel per module, nothing blended.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            EXPECT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255));
        }
    }
    // The finder pattern's dark corner sits just inside the margin.
    EXPECT_EQ(image.pixel(MacQRCode::kMargin, MacQRCode::kMargin), qRgb(0, 0, 0));
    // The image's own corner belongs to the margin and must be light.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
}

TEST_F(MacQRCodeTest, MissingLibraryIsSaidInPlaceOfTheCode) {
    auto environment = host(false);
    // A typed null pointer stands for a library that could not be loaded; the other tile uses the
    // default one, so the two can be compared.
    const QREncodeLibrary* missing = nullptr;
    MacQRCode tile(environment->environment(), missing, nullptr);
    MacQRCode working(environment->environment());
    EXPECT_EQ(tile.accessibleDescription(), MacQRCode::missingLibraryText("en_US"));
    EXPECT_TRUE(working.accessibleDescription().isEmpty());

    // A code darkens about half of the tile's content; the message only a little of it.
    const auto darkShare = [](MacQRCode& widget) {
        // One pixel per logical unit, so contentRect() can be used as pixel coordinates after
        // moving it to the centred tile.
        const QImage image = render(widget, 1);
        const QRect content =
            MacQRCode::contentRect().translated(0, (widget.height() - MacQRCode::kTileSize) / 2).toRect();
        int dark = 0;
        for (int y = content.top(); y <= content.bottom(); ++y) {
            for (int x = content.left(); x <= content.right(); ++x) dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
        return static_cast<double>(dark) / (content.width() * content.height());
    };
    const double message = darkShare(tile);
    // Above zero proves the message is drawn at all; staying under 0.2 while a real code passes
    // 0.3 keeps the two cases apart.
    EXPECT_GT(message, 0.0);
    EXPECT_LT(message, 0.2);
    EXPECT_GT(darkShare(working), 0.3);
}

TEST_F(MacQRCodeTest, ImageIsMadeOnceAndTheTileStaysWhiteInTheDark) {
    auto environment = host(true);
    MacQRCode first(environment->environment());
    MacQRCode second(environment->environment());
    render(first, 1);
    const QImage image = render(second, 1);
    // Both tiles paint from one static image, so the second render must not add to the count. The
    // count is static as well and is not reset between tests.
    EXPECT_EQ(MacQRCode::generationCount(), 1);
    EXPECT_FALSE(MacQRCode::qrImage().isNull());
    const double top = (second.height() - MacQRCode::kTileSize) / 2;
    // A point of the padding inside the tile: white whatever the appearance.
    EXPECT_EQ(image.pixelColor(4, static_cast<int>(top + MacQRCode::kTileSize / 2)), QColor(Qt::white));
}

}  // namespace
}  // namespace tallimo
