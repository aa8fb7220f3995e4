// Segment meter, solid meter, segmented scale: geometry tables and a few sampled pixels.
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/ui/components/ComponentsFixture.h"
#include "ui/components/Fonts.h"
#include "ui/components/SegmentMeter.h"
#include "ui/components/Theme.h"
#include "ui/components/WidgetSegmentedScale.h"

namespace tallimo {
namespace {

using testing::ComponentsTest;
using testing::near;
// Checks the meters' geometry as plain numbers, then the painted result on in-memory images. The
// static functions turn progress, widths and counts into fills, rectangles and positions, so
// out-of-range, NaN and empty input can be listed in tables. The paint tests rely on that geometry
// to pick sample pixels inside a segment or a gap, away from blended edges. Only the last test
// builds a widget, so it alone asks for a Qt application.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SegmentMeterGeometryTest, FilledSegmentsRoundHalvesAwayFromZero) {
    struct Case {
        double progress;
        int ticks;
        int filled;
    };
    // The count is progress times ticks, rounded: 0.5 * 5 = 2.5 gives 3, where rounding half to
    // even would give 2. Likewise 0.04 * 20 = 0.8 gives 1 and 0.02 * 20 = 0.4 gives 0. Progress
    // outside 0 to 1 is clamped, and NaN or a tick count of zero or less fills nothing.
    const Case cases[] = {{0.5, 5, 3},   {0.04, 20, 1}, {0.02, 20, 0}, {0, 20, 0},  {1, 20, 20},
                          {1.7, 20, 20}, {-0.3, 20, 0}, {kNaN, 20, 0}, {0.5, 0, 0}, {0.5, -3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SegmentMeter::filledCount(c.progress, c.ticks), c.filled) << c.progress << "/" << c.ticks;
}

TEST(SegmentMeterGeometryTest, SegmentsShareTheWidthOrAreThreePointsWide) {
    // Twenty segments have 19 gaps of 2, so 98 - 38 = 60 is left and each segment is 3 wide. One
    // starts every 5, and the last runs from 95 to 98.
    const auto shared = SegmentMeter::segmentRects(QRectF(0, 0, 98, 20), 20, true);
    ASSERT_EQ(shared.size(), 20u);
    EXPECT_DOUBLE_EQ(shared[0].width(), 3);
    EXPECT_DOUBLE_EQ(shared[1].left(), 5);
    EXPECT_DOUBLE_EQ(shared[19].right(), 98);
    EXPECT_DOUBLE_EQ(shared[0].top(), 2);  // 16 high, centred in 20
    EXPECT_DOUBLE_EQ(shared[0].height(), 16);

    // Without sharing, the 500 of available width is ignored: segments stay 3 wide with gaps of 2,
    // counted from the rectangle's left edge at 10.
    const auto fixed = SegmentMeter::segmentRects(QRectF(10, 0, 500, 16), 4, false);
    ASSERT_EQ(fixed.size(), 4u);
    EXPECT_DOUBLE_EQ(fixed[3].left(), 10 + 3 * 5);
    EXPECT_DOUBLE_EQ(fixed[3].width(), 3);
    // Zero segments must give an empty list, without dividing the width by the count.
    EXPECT_TRUE(SegmentMeter::segmentRects(QRectF(0, 0, 50, 16), 0, true).empty());
}

TEST(SegmentMeterGeometryTest, SolidFillIsAtLeastSixPointsOnceAboveZero) {
    // 1 % of 300 is 3, which is raised to the minimum of 6, while exactly 0 stays empty. The width
    // caps the minimum too, so 1 % of 4 fills 4 rather than 6. Fractions above 1 fill the whole
    // width; negative ones and NaN fill nothing.
    const std::tuple<double, double, double> cases[] = {{0.01, 300, 6}, {0, 300, 0},   {0.5, 300, 150},
                                                        {1, 300, 300},  {2, 300, 300}, {kNaN, 300, 0},
                                                        {0.01, 4, 4},   {-0.5, 300, 0}};
    for (const auto& [fraction, width, fill] : cases) {
        EXPECT_DOUBLE_EQ(SolidMeter::fillWidth(fraction, width), fill) << fraction << " of " << width;
    }
}

TEST(SegmentMeterGeometryTest, PaintsFilledSegmentsInTheTintAndTheRestFaint) {
    QImage image(40, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QColor tint(0, 0, 255);
    SegmentMeter::paint(painter, QRectF(0, 0, 40, 16), SegmentMeterStyle{0.5, tint, 0.2, 4, true});
    // Painting ends before the pixels are read, so the image is complete.
    painter.end();
    // Four segments 8.5 wide: the first two filled, the last two at 20 % over white.
    EXPECT_TRUE(near(image.pixelColor(4, 8), tint));
    EXPECT_TRUE(near(image.pixelColor(14, 8), tint));
    // Segments start every 10.5, so x = 25 lies in the third, which spans 21 to 29.5. Blue at 20 %
    // over white leaves red and green at 255 * 0.8 = 204.
    EXPECT_TRUE(near(image.pixelColor(25, 8), QColor(204, 204, 255), 4));
    EXPECT_TRUE(near(image.pixelColor(9, 8), Qt::white));  // the gap between segments 0 and 1
}

TEST(WidgetSegmentedScaleGeometryTest, BaseSpacingAndSegmentWidth) {
    // The base count switches at a width of exactly 96: 15 segments below it, 25 from there on.
    EXPECT_EQ(WidgetSegmentedScale::layout(95.9, 0).base, 15);
    EXPECT_EQ(WidgetSegmentedScale::layout(96, 0).base, 25);
    const auto hundred = WidgetSegmentedScale::layout(100, 0);
    EXPECT_DOUBLE_EQ(hundred.spacing, 2);
    // 24 gaps of 2 take 48 of the 100, and the remaining 52 over 25 segments is 2.08. The last one
    // starts at 24 * 4.08 = 97.92 and ends on the frame.
    EXPECT_DOUBLE_EQ(hundred.segmentWidth, 2.08);
    EXPECT_EQ(hundred.total, 25);
    EXPECT_DOUBLE_EQ(hundred.segmentX[0], 0);
    EXPECT_NEAR(hundred.segmentX[24] + hundred.segmentWidth, 100, 1e-9);

    // An extension of 2 adds two segments at each end, 15 + 4 = 19, without changing the size of
    // the others. Each is (90 - 28) / 15, about 4.13 wide, so index 1 ends at -2, index 2 starts
    // at 0 and index 17 starts at 92.
    const auto extended = WidgetSegmentedScale::layout(90, 2);
    EXPECT_EQ(extended.base, 15);
    EXPECT_EQ(extended.total, 19);
    EXPECT_LT(extended.segmentX[1] + extended.segmentWidth, 0);  // two whole segments before the frame
    EXPECT_NEAR(extended.segmentX[2], 0, 1e-9);
    EXPECT_GT(extended.segmentX[17], 90);
}

TEST(WidgetSegmentedScaleGeometryTest, FillsAndIncludedShare) {
    EXPECT_EQ(WidgetSegmentedScale::clampedProgress(1.7), 1);
    // Positive infinity counts as bad input and gives 0, unlike 1.7, which is clamped to 1.
    for (const double bad : {-0.2, kInf, -kInf, kNaN}) EXPECT_EQ(WidgetSegmentedScale::clampedProgress(bad), 0);

    const double p = WidgetSegmentedScale::clampedProgress(0.5);
    // 0.5 * 25 = 12.5 segments are lit: index 11 fully, index 12 by the remaining half, index 13
    // not at all.
    EXPECT_EQ(WidgetSegmentedScale::segmentFill(11, p, 25), 1);
    EXPECT_EQ(WidgetSegmentedScale::segmentFill(12, p, 25), 0.5);
    EXPECT_EQ(WidgetSegmentedScale::segmentFill(13, p, 25), 0);
    EXPECT_EQ(WidgetSegmentedScale::segmentFill(9, p, 19), 0.5);  // 9.5 of 19 lit with the extension

    struct Case {
        double progress;
        std::optional<double> included;
        int lastIncluded;  // -1: none
    };
    // 0.3 of 25 is 7.5, and segment 7, only half covered, is left out, so the last is 6. An
    // included share of 0.9 is capped by the progress of 0.8, 20 segments, so the last is 19. No
    // progress, or a share that is absent, NaN or negative, marks nothing.
    const Case cases[] = {{0.8, 0.3, 6},   {0.8, 0.9, 19}, {0.8, std::nullopt, -1},
                          {0.8, kNaN, -1}, {0.0, 0.5, -1}, {0.8, -1.0, -1}};
    for (const auto& c : cases) {
        const double clamped = WidgetSegmentedScale::clampedProgress(c.progress);
        int last = -1;
        for (int i = 0; i < 25; ++i) {
            // Keeps the highest included index; -1 remains if there is none.
            if (WidgetSegmentedScale::isIncluded(i, clamped, c.included, 25)) last = i;
        }
        EXPECT_EQ(last, c.lastIncluded) << c.progress;
    }
}

TEST(WidgetSegmentedScaleGeometryTest, PaintsLitSegmentsAtTheirShare) {
    QImage image(100, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    WidgetSegmentedScaleValues values;
    values.progress = 0.5;
    values.tint = QColor(255, 0, 0);
    values.foreground = Qt::black;
    // At a width of 100 with no extension the scale has 25 segments, so progress 0.5 ends in the
    // middle of segment 12.
    WidgetSegmentedScale::paintSegments(painter, QRectF(0, 0, 100, 10), values);
    painter.end();
    // Segments are 2.08 wide every 4.08. Segment 0 fully lit at 72 % red over a 6 % black track; segment 20 only its
    // track.
    const QColor lit = image.pixelColor(1, 5);
    // The track is 255 * 0.94, about 240. Red at 72 % over it gives a red of about 251 and a green
    // of about 67, so both limits leave room for rounding.
    EXPECT_GT(lit.red(), 230);
    EXPECT_LT(lit.green(), 90);
    EXPECT_TRUE(near(image.pixelColor(82, 5), QColor(240, 240, 240), 2))
        << image.pixelColor(82, 5).name().toStdString();
    // Segment 12 at half: between the two.
    const QColor half = image.pixelColor(50, 5);
    // A half share fades the whole segment instead of filling its left half. Segment 12 spans
    // 48.96 to 51.04, so a half-width fill would stop at 50 and leave this pixel at the bare
    // track's 240. At half strength green is about 153.
    EXPECT_GT(half.green(), lit.green() + 40);
    EXPECT_LT(half.green(), 235);
}

// The annotations as the scales draw them, 9-point figures faded to 70 % of the secondary grey over
// the backdrop they are given: each figure's strongest pixel, as it reaches the screen at 1x and 2x,
// stands at 4.5:1 from the backdrop in both looks. Small figures are mostly edge blends; their
// colour alone at 4.5:1 is not enough.
TEST(WidgetSegmentedScaleGeometryTest, AnnotationsAsDrawnReadOverTheirBackdrop) {
    // This is a plain TEST without the fixture, and a QWidget cannot be created before the
    // application exists.
    testing::ensureQtApplication("test_ui_components");
    for (const bool dark : {false, true}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const ThemeAppearance look{dark, false};
            const QColor backdrop = Theme::color(ThemeColor::windowBackground, look);
            WidgetSegmentedScaleValues values;
            values.progress = 0.5;
            values.tint = QColor(255, 0, 0);
            values.foreground = Theme::color(ThemeColor::primaryText, look);
            values.secondary = Theme::color(ThemeColor::secondaryText, look);
            values.tickHeight = 14;
            values.labelHeight = 10;
            values.labelFont = Fonts::system(9);
            values.labelOpacity = 0.7;
            values.showsAnnotations = true;
            values.backdrop = backdrop;
            WidgetSegmentedScale scale(values);
            scale.resize(300, scale.sizeHint().height());
            // The image has ratio times as many pixels as the widget has points, and the device
            // pixel ratio set next makes render() scale to match. At 2x the 300 points become 600
            // pixels.
            QImage image((QSizeF(scale.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // Filled with the same backdrop the scale is told about, so an untouched pixel has a
            // contrast of 1 with it.
            image.fill(backdrop);
            scale.render(&image);
            // The figures' row, cut into the thirds "0", "50" and "100" stand in.
            const int top = static_cast<int>((scale.height() - values.labelHeight) * ratio);
            const int third = image.width() / 3;
            const char* const figures[] = {"0", "50", "100"};
            for (int part = 0; part < 3; ++part) {
                // 1 is the contrast of a colour with itself, so a figure that was not drawn at all
                // fails the check below.
                double strongest = 1;
                for (int y = top; y < image.height(); ++y) {
                    for (int x = part * third; x < (part + 1) * third; ++x)
                        strongest = std::max(strongest, Theme::contrastRatio(image.pixelColor(x, y), backdrop));
                }
                EXPECT_GE(strongest, 4.5) << figures[part] << (dark ? " dark " : " light ") << ratio << "x";
            }
        }
    }
}

}  // namespace
}  // namespace tallimo
