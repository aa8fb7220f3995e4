#include "ui/tray/MenuBarLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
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
    // Icon 16 + 4, titles as wide as "Session" (rounded up) + 6, values as wide as "100%" at the
    // values' own size, at which their digits stand 8 pixels high.
    const QFontMetricsF metrics(Fonts::monospacedDigits(Fonts::exact(9, QFont::Medium)));
    const QFontMetricsF valueMetrics(Fonts::exact(MenuBarLabel::smallestValuePixels(), QFont::DemiBold));
    const double expected =
        20 + std::ceil(metrics.horizontalAdvance("Session")) + 6 + std::ceil(valueMetrics.horizontalAdvance("100%"));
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

    // Square slots of 22 and 24, at 1x and 2x: one thing, readable and whole. A value that fits with
    // its digits 8 pixels high or more (in full, else without its fraction) shows alone; one that
    // does not gives way to the mark alone, 14 or more.
    struct Case {
        const char* value;
        const char* shown[2];  // in 22 and in 24; empty: the mark
    };
    const Case cases[] = {{"87%", {"87%", "87%"}},
                          {"$12.50", {"$12", "$12"}},
                          {"CN¥110.00", {"", ""}},
                          {"100%", {"", ""}},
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
                EXPECT_GE(face.valuePixels, MenuBarLabel::smallestValuePixels()) << name;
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
                const double tall = ink.height() / ratio;
                EXPECT_GE(tall, *shown ? MenuBarLabel::kValueDigitPixels : MenuBarLabel::kSquareMarkSide - 1) << at;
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

// The desktop's text made `factor` times larger for as long as it lives.
class DesktopTextScale {
public:
    explicit DesktopTextScale(double factor) : saved_(QApplication::font()) {
        QFont font = saved_;
        if (font.pixelSize() > 0) {
            font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * factor)));
        } else {
            font.setPointSizeF(font.pointSizeF() * factor);
        }
        QApplication::setFont(font);
    }
    ~DesktopTextScale() { QApplication::setFont(saved_); }

private:
    QFont saved_;
};

// What a tray host shows in a slot of `slot`: the icon painted into it at `ratio`, on `panel`.
QImage shownInSlot(const QIcon& icon, QSize slot, qreal ratio, const QColor& panel) {
    QImage image((QSizeF(slot) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(panel);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), slot));
    return image;
}

// The heights (logical pixels) of the bands of rows in which `a` and `b` differ: where two values of
// the same width but other digits are drawn, the height of each row of digits.
std::vector<double> differingBands(const QImage& a, const QImage& b) {
    std::vector<double> bands;
    int run = 0;
    for (int y = 0; y <= a.height(); ++y) {
        bool differs = false;
        for (int x = 0; y < a.height() && x < a.width() && !differs; ++x)
            differs = contrast(a.pixelColor(x, y), b.pixelColor(x, y)) >= 1.5;
        if (differs) {
            ++run;
        } else if (run > 0) {
            bands.push_back(run / a.devicePixelRatio());
            run = 0;
        }
    }
    return bands;
}

// Of the pixels where the value's drawing differs from the other's, the share drawn at 4.5:1 or more
// against the plate: strokes in the ink's own colour, not blurred into grey.
double solidShare(const QImage& value, const QImage& other, const QColor& plate) {
    int drawn = 0;
    int solid = 0;
    for (int y = 0; y < value.height(); ++y) {
        for (int x = 0; x < value.width(); ++x) {
            const QColor pixel = value.pixelColor(x, y);
            if (contrast(pixel, other.pixelColor(x, y)) < 1.5 || contrast(pixel, plate) < 1.5) continue;
            ++drawn;
            solid += contrast(pixel, plate) >= 4.5;
        }
    }
    return drawn == 0 ? 0 : static_cast<double>(solid) / drawn;
}

// In every slot a tray gives (square, wide, short and wide), at 1x, 1.5x and 2x and at any desktop
// text size, a value the tray shows has digits 8 screen pixels high or more, drawn in the ink's own
// colour.
TEST(MenuBarLabelTest, TheTrayValueIsReadableInEverySlot) {
    testing::MenuBarTestWorld world;
    world.environment();
    const auto withValues = [](StatusItemLabelContent content, const char* first, const char* second) {
        if (content.form == StatusItemLabelForm::iconAndText) {
            content.singleValue = first;
        } else {
            content.entries[0].value = first;
            if (content.entries.size() > 1) content.entries[1].value = second;
        }
        return content;
    };
    auto one = twoMetrics();
    one.entries.resize(1);
    auto money = twoMetrics();
    money.form = StatusItemLabelForm::iconAndText;
    money.provider = UsageProvider::deepseek;
    money.entries.clear();
    const std::pair<const char*, StatusItemLabelContent> contents[] = {
        {"two metrics", twoMetrics()}, {"one metric", one}, {"one value", money}};
    // Wide slots as wide as the host makes them for the wide image, and one too short for it.
    const QSize slots[] = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {160, 22}, {160, 24}, {200, 32}, {64, 16}};
    for (const double scale : {1.0, 1.5, 2.0}) {
        DesktopTextScale text(scale);
        for (const bool dark : {false, true}) {
            const auto colors = MenuBarLabel::colors({dark, false});
            for (const auto& [what, content] : contents) {
                for (const QSize slot : slots) {
                    for (const qreal ratio : {1.0, 1.5, 2.0}) {
                        const std::string at = std::string(what) + " in " + std::to_string(slot.width()) + "x" +
                                               std::to_string(slot.height()) + " at " + std::to_string(ratio) +
                                               "x, text x" + std::to_string(scale) + (dark ? ", dark" : ", light");
                        // The same values in other digits: where the two differ is where the digits are.
                        const QImage shown = shownInSlot(
                            MenuBarLabel::iconForSlot(withValues(content, "87%", "70%"), slot, colors, ratio), slot,
                            ratio, Qt::gray);
                        const QImage other = shownInSlot(
                            MenuBarLabel::iconForSlot(withValues(content, "11%", "11%"), slot, colors, ratio), slot,
                            ratio, Qt::gray);
                        const auto bands = differingBands(shown, other);
                        // A slot too small for a readable value shows the mark alone.
                        if (slot.height() * ratio < 22) {
                            EXPECT_TRUE(bands.empty() || bands.front() * ratio >= MenuBarLabel::kValueDigitPixels)
                                << at;
                            continue;
                        }
                        ASSERT_FALSE(bands.empty()) << at << ": no value";
                        for (const double band : bands) EXPECT_GE(band * ratio, MenuBarLabel::kValueDigitPixels) << at;
                        EXPECT_GE(solidShare(shown, other, colors.plate), 0.3) << at;
                    }
                }
            }
        }
    }
}

// A square slot shows the value wherever the screen's pixels it covers hold it with 8-pixel digits,
// however few logical pixels that is: a 22-pixel slot at 1.5x has 33 of them, as many as a 33-pixel
// slot at 1x. What it shows, plate and all, is the 1x slot of that many pixels.
TEST(MenuBarLabelTest, ASquareSlotChoosesItsFaceFromItsScreenPixels) {
    testing::MenuBarTestWorld world;
    world.environment();
    enum class Face { mark, value, both };
    struct Case {
        const char* value;
        int side;
        double ratio;
        Face face;
    };
    const Case cases[] = {
        // "87%" needs 22 screen pixels; below, the mark alone.
        {"87%", 16, 1.0, Face::mark},
        {"87%", 16, 1.5, Face::value},
        {"87%", 16, 2.0, Face::value},
        {"87%", 22, 1.0, Face::value},
        {"87%", 22, 1.5, Face::value},
        {"87%", 22, 2.0, Face::both},
        // "100%" is too wide for 22 or 24 at 1x; at 1.5x and 2x the same slots hold it.
        {"100%", 22, 1.0, Face::mark},
        {"100%", 24, 1.0, Face::mark},
        {"100%", 22, 1.5, Face::value},
        {"100%", 24, 1.5, Face::value},
        {"100%", 22, 2.0, Face::both},
        {"100%", 24, 2.0, Face::both},
        {"100%", 32, 2.0, Face::both},
        {"$12.50", 16, 2.0, Face::value},
    };
    for (const auto& c : cases) {
        StatusItemLabelContent content;
        content.form = StatusItemLabelForm::iconAndText;
        content.provider = UsageProvider::deepseek;
        content.singleValue = c.value;
        const std::string at = std::string(c.value) + " in " + std::to_string(c.side) + " at " +
                               QString::number(c.ratio).toStdString() + "x";
        const int pixels = static_cast<int>(std::lround(c.side * c.ratio));
        const auto face = MenuBarLabel::squareFace(content, pixels);
        EXPECT_EQ(face.value.isEmpty(), c.face == Face::mark) << at;
        EXPECT_EQ(face.markSide > 0, c.face != Face::value) << at;
        if (!face.value.isEmpty()) {
            EXPECT_GE(face.valuePixels, MenuBarLabel::smallestValuePixels()) << at;
        }
        // The image at that ratio is the 1x image of as many pixels, marked with the ratio.
        const QImage scaled = MenuBarLabel::squareImage(content, c.side, kBlackOnWhite, c.ratio);
        EXPECT_EQ(scaled.size(), QSize(pixels, pixels)) << at;
        EXPECT_DOUBLE_EQ(scaled.devicePixelRatio(), c.ratio) << at;
        QImage plain = MenuBarLabel::squareImage(content, pixels, kBlackOnWhite, 1);
        QImage same = scaled;
        same.setDevicePixelRatio(1);
        // Corners too: the plate is drawn for its pixels, whatever the ratio.
        EXPECT_EQ(same, plain) << at;
    }
}

// The tray's face is drawn at its slot's screen pixels, for every slot a panel gives at every scale:
// the pixmap the slot gets is as many pixels as the slot covers and is the face drawn for exactly
// that many (nothing scaled), its digits stand 8 pixels or more, and its plate is a rounded square
// (never a disc) with the digits inside its corners, not on its rim.
TEST(MenuBarLabelTest, TheTrayFaceIsDrawnAtItsSlotsPixels) {
    testing::MenuBarTestWorld world;
    world.environment();
    StatusItemLabelContent content;
    content.form = StatusItemLabelForm::iconAndText;
    content.provider = UsageProvider::deepseek;
    content.singleValue = "87%";
    for (const int side : {16, 20, 22, 24, 32}) {
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
            const std::string at = std::to_string(side) + " px slot at " + QString::number(ratio).toStdString() + "x";
            const QSize slot(side, side);
            const int pixels = static_cast<int>(std::lround(side * ratio));
            const QIcon icon = MenuBarLabel::iconForSlot(content, slot, kBlackOnWhite, ratio);
            // What the slot gets, on its own panel and through a host asking for its size.
            const QPixmap shown = icon.pixmap(slot, ratio);
            EXPECT_EQ(shown.size(), QSize(pixels, pixels)) << at;
            EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), ratio) << at;
            QImage drawn = shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            drawn.setDevicePixelRatio(1);
            const QImage exact = MenuBarLabel::squarePixels(content, pixels, kBlackOnWhite);
            EXPECT_EQ(drawn, exact) << at << ": scaled from another size";
            // The plate: its corner pixel clear, its edges opaque a third of the way along (a disc
            // would be clear there too).
            EXPECT_LT(exact.pixelColor(0, 0).alpha(), 128) << at;
            const int third = pixels / 3;
            for (const QPoint edge : {QPoint(0, third), QPoint(third, 0), QPoint(pixels - 1, pixels - 1 - third),
                                      QPoint(pixels - 1 - third, pixels - 1)})
                EXPECT_GE(exact.pixelColor(edge).alpha(), 250) << at << " at " << edge.x() << "," << edge.y();
            const auto face = MenuBarLabel::squareFace(content, pixels);
            if (face.value.isEmpty()) continue;
            const QRect ink = inkBounds(exact);
            ASSERT_TRUE(ink.isValid()) << at;
            EXPECT_GE(ink.height(), MenuBarLabel::kValueDigitPixels) << at;
            // Each corner of the digits' box lies on the plate, clear of its rounded corners.
            for (const QPoint corner : {ink.topLeft(), ink.topRight(), ink.bottomLeft(), ink.bottomRight()})
                EXPECT_EQ(exact.pixelColor(corner).alpha(), 255) << at << ": digits reach the rim";
        }
    }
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
