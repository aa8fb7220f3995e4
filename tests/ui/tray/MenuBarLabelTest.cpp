#include "ui/tray/MenuBarLabel.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/components/Fonts.h"

#include "tests/ui/tray/MenuBarTestWorld.h"

namespace tallimo {
namespace {

// Whether any pixel in the logical rectangle carries ink (dark, opaque enough: the tests draw black ink
// on a white plate).
bool inked(const QImage& image, QRectF logical) {
    const qreal ratio = image.devicePixelRatio();
    const QRect area = QRect((logical.topLeft() * ratio).toPoint(), (logical.bottomRight() * ratio).toPoint())
                           .intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 64 && pixel.lightness() < 128) return true;
        }
    }
    return false;
}

// The device pixels carrying ink (as inked() sees it).
QRect inkBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 64 && pixel.lightness() < 128) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

StatusItemLabelContent twoMetrics() {
    StatusItemLabelContent content;
    content.form = StatusItemLabelForm::renderedImage;
    content.provider = UsageProvider::claude;
    content.entries = {{"Session", "87%", 12.6}, {"Weekly", "70%", 30}};
    return content;
}

const MenuBarLabel::Colors kBlackOnWhite{Qt::black, Qt::white};

TEST(MenuBarLabelTest, TheWideImageDrawsTheMarkAndBothColumnsWhereItsGeometrySays) {
    testing::MenuBarTestWorld world;
    world.environment();
    const auto content = twoMetrics();
    // Black ink on a white plate, 4 in from the plate's ends.
    const QImage image = MenuBarLabel::statusItemImage(content, kBlackOnWhite, 2);
    EXPECT_DOUBLE_EQ(image.height() / image.devicePixelRatio(), 22);
    // Icon 16 + 4, titles as wide as "Session" (rounded up) + 6, values as wide as "100%".
    const QFontMetricsF metrics(Fonts::monospacedDigits(Fonts::system(9, QFont::Medium)));
    const double expected =
        20 + std::ceil(metrics.horizontalAdvance("Session")) + 6 + std::ceil(metrics.horizontalAdvance("100%"));
    EXPECT_NEAR(image.width() / image.devicePixelRatio(), expected + 8, 0.5);
    EXPECT_TRUE(inked(image, QRectF(4, 3, 16, 16))) << "the mark";
    EXPECT_TRUE(inked(image, QRectF(24, 1, 20, 10))) << "the first title, top row";
    EXPECT_TRUE(inked(image, QRectF(expected - 8, 11, 12, 10))) << "the second value, bottom row, right-aligned";
    EXPECT_FALSE(inked(image, QRectF(20.5, 2, 3, 18))) << "the gap after the mark";

    // One metric: no title, the image as wide as its value needs.
    auto one = content;
    one.entries = {{"Weekly", "70%", 30}};
    const QImage single = MenuBarLabel::statusItemImage(one, kBlackOnWhite, 1);
    const QFontMetricsF large(Fonts::monospacedDigits(Fonts::system(13, QFont::Medium)));
    EXPECT_EQ(single.width(), static_cast<int>(20 + std::ceil(large.horizontalAdvance("70%")) + 8));

    // Nothing chosen: the mark alone on its plate.
    auto none = content;
    none.entries.clear();
    EXPECT_EQ(MenuBarLabel::statusItemImage(none, kBlackOnWhite, 1).width(), 24);

    // The square image shows the most urgent value alone.
    const QImage square = MenuBarLabel::squareImage(content, 22, kBlackOnWhite, 1);
    EXPECT_EQ(square.size(), QSize(22, 22));
    const auto urgent = StatusItemLabelLayout::mostUrgentEntry(content.entries);
    ASSERT_TRUE(urgent);
    EXPECT_EQ(MenuBarLabel::squareFace(content, 22).value.toStdString(), content.entries[*urgent].value);
}

double luminance(QColor c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of the ink's edge pixels (opaque ink beside something else) that have, within two
// pixels, a pixel of the composite at 3:1 or more against them: 1 when every stroke and mark of the
// label stands out from what it sits on.
double legibleShare(const QImage& label, const QColor& ink, const QColor& panel) {
    QImage composite(label.size(), QImage::Format_ARGB32_Premultiplied);
    composite.fill(panel);
    composite.setDevicePixelRatio(label.devicePixelRatio());
    {
        QPainter painter(&composite);
        painter.drawImage(QPoint(0, 0), label.copy().convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    const QImage source = label.convertToFormat(QImage::Format_ARGB32);
    int strokes = 0;
    int legible = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QColor pixel = source.pixelColor(x, y);
            if (pixel.alpha() < 250 || contrast(pixel, ink) > 1.1) continue;
            const auto isInk = [&](int nx, int ny) {
                if (!source.rect().contains(nx, ny)) return false;
                const QColor other = source.pixelColor(nx, ny);
                return other.alpha() >= 250 && contrast(other, ink) <= 1.1;
            };
            if (isInk(x - 1, y) && isInk(x + 1, y) && isInk(x, y - 1) && isInk(x, y + 1)) continue;
            ++strokes;
            bool stands = false;
            for (int dy = -2; dy <= 2 && !stands; ++dy) {
                for (int dx = -2; dx <= 2 && !stands; ++dx) {
                    const QPoint near(x + dx, y + dy);
                    if (!composite.rect().contains(near)) continue;
                    stands = contrast(composite.pixelColor(near), ink) >= 3;
                }
            }
            if (stands) ++legible;
        }
    }
    return strokes == 0 ? 0 : static_cast<double>(legible) / strokes;
}

// On a black top bar and on a white panel, in both appearances, wide and square, every stroke of
// the label reads at 3:1 or more against what surrounds it.
TEST(MenuBarLabelTest, TheLabelReadsOnABlackAndOnAWhiteTray) {
    testing::MenuBarTestWorld world;
    world.environment();
    auto money = twoMetrics();
    money.form = StatusItemLabelForm::iconAndText;
    money.provider = UsageProvider::deepseek;
    money.entries.clear();
    money.singleValue = "$12.50";
    for (const bool dark : {false, true}) {
        const auto colors = MenuBarLabel::colors({dark, false});
        EXPECT_GE(contrast(colors.ink, colors.plate), 4.5);
        for (const auto& content : {twoMetrics(), money}) {
            const QImage images[] = {MenuBarLabel::statusItemImage(content, colors, 2),
                                     MenuBarLabel::squareImage(content, 22, colors, 1),
                                     MenuBarLabel::squareImage(content, 22, colors, 2)};
            for (const QImage& image : images) {
                for (const QColor panel : {QColor(Qt::black), QColor(Qt::white)}) {
                    EXPECT_GE(legibleShare(image, colors.ink, panel), 0.99)
                        << (dark ? "dark " : "light ") << content.singleValue << " on " << panel.name().toStdString()
                        << " " << image.width() << "x" << image.height();
                }
            }
        }
    }
}

TEST(MenuBarLabelTest, SquareSlotsKeepValuesReadableAndEmptyTraysShowTheGauge) {
    testing::MenuBarTestWorld world;
    world.environment();
    const std::pair<const char*, const char*> shorter[] = {
        {"$12.50", "$12"}, {"¥110.00", "¥110"}, {"110,00 €", "110 €"}, {"87%", "87%"}, {"12.5%", "12.5%"}, {"—", "—"}};
    for (const auto& [value, expected] : shorter)
        EXPECT_EQ(MenuBarLabel::shortValue(QString::fromUtf8(value)), QString::fromUtf8(expected)) << value;

    // Square slots of 22 and 24, at 1x and 2x: one thing, readable and whole. A value that fits at
    // 9 pixels or more (in full, else without its fraction) shows alone; one that does not gives way
    // to the mark alone, 14 or more.
    struct Case {
        const char* value;
        const char* shown[2];  // in 22 and in 24; empty: the mark
    };
    const Case cases[] = {{"87%", {"87%", "87%"}},
                          {"$12.50", {"$12", "$12"}},
                          {"CN¥110.00", {"", ""}},
                          {"100%", {"", "100%"}},
                          {"", {"", ""}}};
    for (const auto& c : cases) {
        StatusItemLabelContent content;
        content.form = StatusItemLabelForm::iconAndText;
        content.provider = UsageProvider::deepseek;
        content.singleValue = c.value;
        for (const int side : {22, 24}) {
            const char* shown = c.shown[side == 22 ? 0 : 1];
            const auto face = MenuBarLabel::squareFace(content, side);
            const std::string name = std::string(c.value) + " in " + std::to_string(side);
            if (*shown) {
                EXPECT_EQ(face.value, QString::fromUtf8(shown)) << name;
                EXPECT_GE(face.valuePixels, MenuBarLabel::kSquareValuePixels) << name;
                EXPECT_EQ(face.markSide, 0) << name;
            } else {
                EXPECT_TRUE(face.value.isEmpty()) << name;
                EXPECT_GE(face.markSide, MenuBarLabel::kSquareMarkSide) << name;
            }
            for (const qreal ratio : {1.0, 2.0}) {
                const QImage square = MenuBarLabel::squareImage(content, side, kBlackOnWhite, ratio);
                const QRect ink = inkBounds(square);
                const std::string at = name + " at " + std::to_string(static_cast<int>(ratio)) + "x";
                ASSERT_TRUE(ink.isValid()) << at;
                // Nothing cut: the ink stays off the plate's outer pixel on every side.
                EXPECT_TRUE(QRect(QPoint(0, 0), square.size()).adjusted(1, 1, -1, -1).contains(ink))
                    << at << ": ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
                // Digits stand about seven tenths of the font's size: 9 pixels draw them 6 high or more.
                const double tall = ink.height() / ratio;
                EXPECT_GE(tall, *shown ? 6 : MenuBarLabel::kSquareMarkSide - 1) << at;
            }
        }
    }

    // No account: the application's gauge in its own colours, at the asked ratio.
    StatusItemLabelContent none;
    none.form = StatusItemLabelForm::applicationIcon;
    const QImage gauge = MenuBarLabel::squareImage(none, 22, kBlackOnWhite, 2);
    EXPECT_EQ(gauge.size(), QSize(44, 44));
    bool coloured = false;
    for (int y = 0; y < gauge.height() && !coloured; ++y) {
        for (int x = 0; x < gauge.width() && !coloured; ++x) {
            const QColor c = gauge.pixelColor(x, y);
            coloured = c.alpha() > 200 && c.hsvSaturation() > 100;
        }
    }
    EXPECT_TRUE(coloured) << "the gauge's own colours, not a one-ink symbol";
    EXPECT_EQ(MenuBarLabel::statusItemImage(none, kBlackOnWhite, 1).size(), QSize(22, 22));
}

TEST(MenuBarLabelTest, TheTrayFollowsTheChosenAccountAndMetrics) {
    testing::MenuBarTestWorld world;
    const auto stored = world.world.storeConnections({{"claude", "Team <b>A</b>"}, {"codex", "Codex"}});
    ConnectionUsageSnapshot claude;
    claude.weeklyUsedPercent = 30;
    claude.sessionUsedPercent = 12.6;
    world.world.setSnapshot(stored[0].id, claude);
    ConnectionUsageSnapshot codex;
    codex.weeklyUsedPercent = 55;
    world.world.setSnapshot(stored[1].id, codex);
    ASSERT_TRUE(world.world.refreshAll());

    MenuBarLabel label(world.environment());
    QSystemTrayIcon tray;
    label.attach(&tray);
    EXPECT_EQ(label.content().entries, (std::vector<StatusItemMetricEntry>{{"Weekly", "70%", 30}}));
    // The account name is the user's: shown as text, never as markup.
    EXPECT_EQ(tray.toolTip(), "<qt>Team &lt;b&gt;A&lt;/b&gt;, Weekly 70%, Remaining</qt>");

    // A refresh that changes nothing the tray shows draws nothing; a change it shows draws once.
    const int draws = label.trayDraws();
    ConnectionUsageSnapshot codexLater = codex;
    codexLater.weeklyUsedPercent = 60;
    world.world.setSnapshot(stored[1].id, codexLater);
    ASSERT_TRUE(world.world.refreshAll());
    world.settle();
    EXPECT_EQ(label.trayDraws(), draws);

    world.model().toggleClaudeMenuBarMetric(ClaudeMenuBarMetric::session, stored[0].id);
    world.settle();
    EXPECT_EQ(label.content().entries.size(), 2U);
    EXPECT_EQ(label.trayDraws(), draws + 1);

    world.model().toggleWindowMenuBarMetric(WindowMenuBarMetric::weekly, stored[1].id, UsageProvider::codex, codex);
    world.settle();
    EXPECT_EQ(tray.toolTip(), "Codex, Weekly 40%, Remaining");  // its later refresh
    EXPECT_FALSE(tray.icon().isNull());

    world.model().setIsDemoMode(true);
    world.settle();
    EXPECT_EQ(label.content().provider, UsageProvider::codex) << "the first sample account";
}

}  // namespace
}  // namespace tallimo
