/*
 * Checks the small pieces the widget views are built from, each on its own and without a whole
 * widget around it. The plain tests call static functions for texts and geometry and compare the
 * numbers with tables, so they need no Qt application. The pixel tests use a fixture that starts
 * one, draw a block into an image and read pixels chosen to lie clearly inside the part in
 * question. The free helpers fix the moment, locale and time zone, draw a widget on a transparent
 * ground, compare colours with a tolerance and build a metric.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "ui/components/WidgetSegmentedScale.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ProviderWidgetSurface.h"
#include "widget/views/SharedSmallWidgetProgressBar.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetResetCredits.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"

namespace tallimo {
namespace {

// One fixed moment serves as both the demo entries' "now" and the environment's entry date, so
// that no result follows the clock.
const Date kBlocksNow{800000000};

// The locale and the time zone are set here so that formatted texts do not follow the machine's
// settings. The family keeps its default.
WidgetRenderEnvironment environment(WidgetRenderColorScheme scheme = WidgetRenderColorScheme::light) {
    WidgetRenderEnvironment env;
    env.colorScheme = scheme;
    env.locale = "en_US";
    env.timeZone = "UTC";
    env.entryDate = kBlocksNow;
    return env;
}

// Showing the widget makes its layouts run, so its children have their final geometry when this
// returns; a caller may use it for that alone and ignore the image.
QImage render(QWidget& widget, QSize size) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.resize(size);
    widget.show();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Starting from transparent also keeps a translucent
    // part's own alpha readable afterwards.
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out DrawWindowBackground, which is among the default flags. With
    // it the palette's window colour would lie under the block and hide its alpha.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares red, green and blue only. Two colours that differ just in alpha count as near, so a
// test that cares about opacity has to read the alpha itself.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The two shares have different units: `used` is in percent and `included` is a fraction.
// metric(50, 0.3, tint) is 50 % used with 30 % included.
WidgetMetric metric(std::optional<double> used, std::optional<double> included = {},
                    std::optional<RgbColor> includedTint = {}) {
    return WidgetMetric{"weekly", "Weekly", used, {}, included, includedTint, {}};
}

TEST(WidgetBlocksTest, metricValueTexts) {
    struct Case {
        std::optional<double> used;
        UsageDisplayPreference preference;
        const char* text;
    };
    // A missing value and a NaN are told apart: the first reads as a dash, the second as "0%".
    // Rounding comes after the subtraction: 41.6 used leaves 58.4, shown as "58%". Above 100 the
    // used share is shown as it is, while what is left stops at 0.
    for (const auto& c : std::vector<Case>{{std::nullopt, UsageDisplayPreference::used, "\u2014"},
                                           {41.6, UsageDisplayPreference::remaining, "58%"},
                                           {41.6, UsageDisplayPreference::used, "42%"},
                                           {130, UsageDisplayPreference::used, "130%"},
                                           {130, UsageDisplayPreference::remaining, "0%"},
                                           // The app's one rule: a negative share is 0 used.
                                           {-5, UsageDisplayPreference::used, "0%"},
                                           {-5, UsageDisplayPreference::remaining, "100%"},
                                           {std::nan(""), UsageDisplayPreference::remaining, "0%"}}) {
        EXPECT_EQ(WidgetMetricValue::text(metric(c.used), c.preference, "en_US"), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(WidgetResetCredits::countText(0), "0x");
    EXPECT_EQ(WidgetResetCredits::countText(12), "12x");
}

// The bar is 100 wide, so each expected width can be read as a percentage.
TEST(WidgetBlocksTest, metricBarGeometry) {
    const RgbColor tint{1, 0, 0, 1};
    struct Case {
        WidgetMetric metric;
        UsageDisplayPreference preference;
        double fill;
        double included;
    };
    // Unlike the text, the fill stops at the bar's end: 130 used fills 100. The included part
    // never goes past the fill, so 0.7 of the bar with half used gives 50 and not 70. It is 0 for
    // a negative share, and also when no tint for it is given.
    const std::vector<Case> cases = {
        {metric(std::nullopt), UsageDisplayPreference::remaining, 0, 0},
        {metric(41.6), UsageDisplayPreference::remaining, 58.4, 0},
        {metric(41.6), UsageDisplayPreference::used, 41.6, 0},
        {metric(130), UsageDisplayPreference::used, 100, 0},
        {metric(130), UsageDisplayPreference::remaining, 0, 0},
        {metric(-5), UsageDisplayPreference::remaining, 100, 0},
        {metric(50, 0.3, tint), UsageDisplayPreference::used, 50, 30},
        {metric(50, 0.7, tint), UsageDisplayPreference::used, 50, 50},
        {metric(50, -0.2, tint), UsageDisplayPreference::used, 50, 0},
        {metric(50, 0.3), UsageDisplayPreference::used, 50, 0},
    };
    for (const auto& c : cases) {
        const auto g = WidgetMetricBar::geometry(100, c.metric, c.preference);
        EXPECT_NEAR(g.fillWidth, c.fill, 1e-9);
        EXPECT_NEAR(g.includedWidth, c.included, 1e-9);
    }
}

TEST(WidgetBlocksTest, smallProgressBarGeometry) {
    const QColor tint(Qt::blue);
    struct Case {
        QSizeF size;
        double progress;
        std::optional<double> included;
        bool hasIncludedTint;
        double fill;
        double overlay;
    };
    // Progress is a fraction here, not a percentage. A share above zero gets at least 3 px: 0.004
    // of 200 would be 0.8. That minimum yields to the bar's own width, hence 2 in the bar 2 px
    // wide, and it does not apply to zero. An included 0.8 would be 160 px and is cut to the
    // fill's 100.
    for (const auto& c : std::vector<Case>{{{200, 7}, 0, {}, false, 0, 0},
                                           {{200, 7}, -1, {}, false, 0, 0},
                                           {{200, 7}, 1.7, {}, false, 200, 0},
                                           {{200, 7}, 0.004, {}, false, 3, 0},
                                           {{2, 7}, 0.1, {}, false, 2, 0},
                                           {{200, 7}, 0.5, 0.3, true, 100, 60},
                                           {{200, 7}, 0.5, 0.8, true, 100, 100},
                                           {{200, 7}, 0.5, 0, true, 100, 0},
                                           {{200, 7}, 0.5, -0.2, true, 100, 0},
                                           {{200, 7}, 0.5, 0.3, false, 100, 0}}) {
        SmallWidgetProgressBarValues v{c.progress, tint, false, std::nullopt, c.included, std::nullopt};
        if (c.hasIncludedTint) v.includedTint = QColor(Qt::yellow);
        const auto g = SharedSmallWidgetProgressBar::geometry(c.size, v);
        EXPECT_NEAR(g.fillWidth, c.fill, 1e-9);
        EXPECT_NEAR(g.includedWidth, c.overlay, 1e-9);
        EXPECT_TRUE(g.marker.isEmpty());
    }
    // The radius is 22 % of the height up to 14: 7 gives 1.54 and 36 gives 7.92, while 80 would
    // give 17.6 and is held at 14.
    EXPECT_NEAR(SharedSmallWidgetProgressBar::geometry({100, 7}, {}).cornerRadius, 1.54, 1e-9);
    EXPECT_NEAR(SharedSmallWidgetProgressBar::geometry({100, 36}, {}).cornerRadius, 7.92, 1e-9);
    EXPECT_NEAR(SharedSmallWidgetProgressBar::geometry({100, 80}, {}).cornerRadius, 14, 1e-9);
    // The marker is 42 % of the bar's height and 4 % of it wide, but at least 1 px: a height of 8
    // gives 3.36 by 1 (4 % would be 0.32), and 36 gives 15.12 by 1.44.
    SmallWidgetProgressBarValues marked{0.5, tint, true, std::nullopt, {}, {}};
    auto g = SharedSmallWidgetProgressBar::geometry({100, 8}, marked);
    EXPECT_NEAR(g.marker.width(), 1, 1e-9);
    EXPECT_NEAR(g.marker.height(), 3.36, 1e-9);
    EXPECT_EQ(g.markerColor.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(g.markerColor.alphaF(), 0.34, 0.01);
    marked.progress = 0.49;
    g = SharedSmallWidgetProgressBar::geometry({100, 36}, marked);
    EXPECT_NEAR(g.marker.width(), 1.44, 1e-9);
    EXPECT_NEAR(g.marker.height(), 15.12, 1e-9);
    EXPECT_NEAR(g.markerColor.alphaF(), 0.28, 0.01);
}

// For tests that lay out or draw widgets, which Qt allows only once an application object exists;
// SetUp provides it before each test body.
class WidgetBlockPixelsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_widget_views"); }
    testing::TestEnvironment environment_;
};

TEST_F(WidgetBlockPixelsTest, metricBarFillsWithTheServiceTintOnTheTrack) {
    const auto env = environment(WidgetRenderColorScheme::dark);
    const auto content = ProviderWidgetContent::build(widgetDemoEntry({UsageProvider::codex}, kBlocksNow), "en_US");
    // 38 % of 200 px is a fill of 76 px, so the pixels at 40 and 70 are inside it and the one at
    // 120 is past it. Had the bar shown what is left, 124 px would be filled and the track check
    // would fail.
    WidgetMetricBar bar(content.metrics[0], content, env, 10);  // 38 % used
    const QImage image = render(bar, {200, 10});
    const QColor tint = WidgetStyle::tint(UsageProvider::codex, env);
    EXPECT_TRUE(near(image.pixelColor(40, 5), tint)) << image.pixelColor(40, 5).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(70, 5), tint));
    // Past the fill only the dark palette's faint track shows.
    const QColor track = image.pixelColor(120, 5);
    // The wide tolerance makes this stricter: the track has to differ from the tint clearly, not
    // just by a rounding.
    EXPECT_FALSE(near(track, tint, 40));
    EXPECT_GT(track.alpha(), 20);
    EXPECT_LT(track.alpha(), 80);
}

TEST_F(WidgetBlockPixelsTest, smallBarDrawsTheIncludedShareInsideTheFill) {
    QImage image(200, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    // On 200 px the fill ends at 120 and the included part at 50. The three pixels read below lie
    // in the included part, in the rest of the fill and on the track.
    SharedSmallWidgetProgressBar::paint(painter, QRectF(0, 0, 200, 10),
                                        {0.6, QColor(Qt::blue), false, QColor(Qt::lightGray), 0.25, QColor(Qt::red)});
    painter.end();
    EXPECT_TRUE(near(image.pixelColor(20, 5), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(80, 5), Qt::blue));
    EXPECT_TRUE(near(image.pixelColor(160, 5), Qt::lightGray));
}

TEST_F(WidgetBlockPixelsTest, scaleLightsTheUsedShareOfItsSegments) {
    const auto env = environment();
    const auto content = ProviderWidgetContent::build(widgetDemoEntry({UsageProvider::minimax}, kBlocksNow), "en_US");
    MiniMaxWidgetMetric block(content.metrics[0], content, env, 24, false);  // 29 % used
    const QImage image = render(block, {200, 70});
    ASSERT_NE(block.scale(), nullptr);
    EXPECT_EQ(block.scale()->height(), 25);
    // This is in the coordinates of the scale's parent, and the test reads the block's image with
    // it.
    const QRect scale = block.scale()->geometry();
    const int y = scale.center().y();
    const QColor tint = WidgetStyle::tint(UsageProvider::minimax, env);
    const auto layout = WidgetSegmentedScale::layout(scale.width(), 0);
    // Aims at the middle of a segment, since a pixel in the gap between two would show neither the
    // lit nor the empty colour.
    const auto centre = [&](int i) { return scale.left() + int(layout.segmentX[i] + layout.segmentWidth / 2); };
    EXPECT_TRUE(near(image.pixelColor(centre(2), y), tint, 10))
        << image.pixelColor(centre(2), y).name(QColor::HexArgb).toStdString() << " " << tint.name().toStdString()
        << " at " << centre(2) << "," << y << " scale " << scale.x() << "," << scale.y() << " " << scale.width() << "x"
        << scale.height();
    EXPECT_FALSE(near(image.pixelColor(centre(20), y), tint, 40));
}

TEST_F(WidgetBlockPixelsTest, fittedTextShrinksBeforeItElidesAndRowsShareABaseline) {
    WidgetText text("Organization Credits", WidgetStyle::font(12, QFont::DemiBold), Qt::black);
    text.setMinimumScaleFactor(0.7);
    text.resize(text.sizeHint());
    EXPECT_EQ(text.fittedFont().pixelSize(), 12);
    // At 85 % of its natural width the text can still fit by shrinking, as its scale may go down
    // to 0.7, so it gets a smaller font here.
    text.resize(int(text.sizeHint().width() * 0.85), text.height());
    EXPECT_LT(text.fittedFont().pixelSize(), 12);
    EXPECT_GE(text.fittedFont().pixelSize(), 8);
    // 0.7 of 12 is 8 px, under the legible floor: the text stops shrinking at the floor and elides.
    text.resize(10, text.height());
    EXPECT_EQ(text.fittedFont().pixelSize(), kMinimumTextPixelSize);
    // A text its layout can do without is left out rather than elided to a stub.
    EXPECT_TRUE(text.isShown());
    // Whether the text is shown follows its present width: at 10 px it is dropped, and given its
    // full width again it comes back with no other call.
    text.setDroppedWhenTooNarrow(true);
    EXPECT_FALSE(text.isShown());
    text.resize(text.sizeHint().width(), text.height());
    EXPECT_TRUE(text.isShown());

    QWidget row;
    auto* layout = new WidgetBaselineRow(4);
    auto* small = new WidgetText("Weekly", WidgetStyle::font(10), Qt::black);
    auto* big = new WidgetText("42", WidgetStyle::font(30), Qt::black);
    layout->addWidget(small);
    layout->addWidget(big);
    // Setting the layout makes `row` the parent of both texts, so it deletes them and the layout.
    row.setLayout(layout);
    // Drawn only so that the layout runs; before that the geometries compared below are not set.
    render(row, {200, 50});
    // Fonts of 10 and 30 px have different ascents, so equal tops or centres would not line up
    // their letters. Top plus baseline is the line they stand on, in the row's coordinates.
    EXPECT_EQ(small->geometry().top() + small->baseline(), big->geometry().top() + big->baseline());
}

TEST_F(WidgetBlockPixelsTest, surfaceFillsTheWholeWidgetAndLinksTheAccount) {
    const auto env = environment(WidgetRenderColorScheme::dark);
    const UsageEntry entry = widgetDemoEntry({UsageProvider::glm}, kBlocksNow);
    const auto content = ProviderWidgetContent::build(entry, "en_US");
    ProviderWidgetSurface surface(content, env, std::nullopt);
    const QImage image = render(surface, {170, 170});
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(168, 168), QColor(Qt::black));
    // The square of 120 px starts at (70, 66) and so ends at (190, 186): it runs 20 px past the
    // right edge and 16 px past the bottom, where the widget cuts it.
    EXPECT_EQ(ProviderWidgetSurface::watermarkRect({170, 170}), QRectF(70, 66, 120, 120));
    linkWidgetAccount(&surface, entry.items[0]);
    EXPECT_EQ(widgetLinkAt(&surface, QPoint(10, 10)), QString::fromStdString(*entry.items[0].appURL));
    // The same account without its URL: linking it must leave the widget without a link rather
    // than with a broken one.
    ProviderUsageItem unlinked = entry.items[0];
    unlinked.appURL.reset();
    QWidget plain;
    linkWidgetAccount(&plain, unlinked);
    EXPECT_TRUE(widgetLinkAt(&plain, QPoint(1, 1)).isEmpty());
}

}  // namespace
}  // namespace tallimo
