// Symbols, badges, the primary button, the segmented control and the divider.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include <memory>

#include "core/app/presentation/OverviewSyncStatus.h"
#include "tests/ui/components/ComponentsFixture.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Controls.h"
#include "ui/components/StatusColors.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {
namespace {

using testing::ComponentsTest;
using testing::near;

// Checks how small controls look by drawing them off screen and reading pixels, and how they
// behave by sending events straight to them, so no test here runs the event loop. A symbol name is
// followed from its theme icon name to a tinted pixmap, and the icon and the view that show the
// symbol are compared with that pixmap. Colours are judged by contrast ratio or by closeness to
// the theme's own value. The fixture gives each test a fresh light environment, which a test may
// replace through makeHost or turn dark through desktop_. Stock widgets and most controls are
// resized by hand before use, since no layout does it.
class ControlsTest : public ComponentsTest {};

// Presses and releases the left button at `at`, in the widget's own coordinates. sendEvent
// delivers both before this returns, so a caller can check the result on the next line. The
// release carries NoButton as the buttons still held, because the only one pressed has just gone
// up.
void click(QWidget& widget, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

TEST_F(ControlsTest, EverySymbolHasAnIconInTheInstalledThemes) {
    // Has to come before the loop: QIcon::hasThemeIcon answers for the themes set up at the time
    // of the call.
    SymbolIcon::ensureThemes();
    for (const auto& entry : SymbolIcon::table()) {
        // The length is passed along, so the conversion does not count on a terminating zero after
        // the name.
        const QString name = QString::fromLatin1(entry.iconName.data(), static_cast<int>(entry.iconName.size()));
        // Names with this prefix are not asked of the icon theme. They pass when they can be
        // drawn, while the others pass when the theme knows the name.
        if (name.startsWith("tallimo-")) {
            EXPECT_FALSE(SymbolIcon::pixmap(entry.symbol, 16, Qt::black).isNull()) << entry.symbol << " (our own)";
        } else {
            EXPECT_TRUE(QIcon::hasThemeIcon(name)) << entry.symbol << " -> " << entry.iconName;
        }
        // Holds for both kinds, our own and the theme's.
        EXPECT_TRUE(name.endsWith("-symbolic")) << entry.symbol;
    }
    // Icons that were seen saying something else: a light bulb for a failure, a spreadsheet for a
    // chart, a share arrow for a link, a no-entry sign for privacy, a chevron for updates.
    const std::pair<const char*, const char*> misleading[] = {
        {"exclamationmark.circle", "dialog-information-symbolic"},
        {"info.circle", "dialog-information-symbolic"},
        {"chart.bar.xaxis", "x-office-spreadsheet-symbolic"},
        {"chart.line.uptrend.xyaxis", "x-office-spreadsheet-symbolic"},
        {"arrow.up.right", "send-to-symbolic"},
        {"arrow.up.right.square", "send-to-symbolic"},
        {"hand.raised", "action-unavailable-symbolic"},
        {"arrow.down.circle", "go-down-symbolic"},
    };
    for (const auto& [symbol, wrong] : misleading) EXPECT_NE(SymbolIcon::iconName(symbol), wrong) << symbol;
    EXPECT_FALSE(SymbolIcon::iconName("no.such.symbol"));
    EXPECT_TRUE(SymbolIcon::pixmap("no.such.symbol", 16, Qt::red).isNull());
    EXPECT_EQ(SymbolIcon::iconName("eye.slash"), "view-conceal-symbolic");
}

// A combo box stands as tall as the buttons beside it, its text set in from its edge; a button's
// symbol keeps a clear gap from its title.
TEST_F(ControlsTest, ComboBoxesAndIconButtonsInTheFamily) {
    // setStyle does not take ownership, so the style is declared before the widgets that use it:
    // locals are destroyed in reverse order, and it outlives both the box and the button.
    const auto owned = std::make_unique<ThemeControlStyle>(QStyleFactory::create("Fusion"));
    ThemeControlStyle* style = owned.get();
    makeHost(false);
    const QPalette palette = Theme::palette({false, false});

    QComboBox box;
    box.setStyle(style);
    box.setPalette(palette);
    box.addItems({"Global", "China mainland"});
    EXPECT_EQ(box.sizeHint().height(), 28);
    box.resize(box.sizeHint());
    QStyleOptionComboBox option;
    // initFrom copies only what any widget has, such as state, palette and font metrics. The
    // rectangle is set again to make plain that the edit field is measured inside the whole box.
    option.initFrom(&box);
    option.rect = box.rect();
    const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
    EXPECT_GE(field.left(), 10) << "the text keeps off the edge";
    // The field is measured against the wider of the two items, with 2 pixels to spare, so the
    // text is not cut off at the box's preferred width.
    EXPECT_GE(field.width(), box.fontMetrics().horizontalAdvance("China mainland") + 2) << "the longest item fits";

    // A solid square for the symbol: its last column and the title's first are 6 or more apart.
    QPixmap square(16, 16);
    square.fill(Qt::black);
    QPushButton button(QIcon(square), "Copy Code");
    button.setStyle(style);
    button.setPalette(palette);
    button.resize(button.sizeHint());
    const QImage drawn = render(button);
    // Only a band of seven rows round the middle is scanned. The square is 16 high and crosses all
    // of it, and the title's letters pass through it as well.
    const int row = drawn.height() / 2;
    int iconEnd = -1;
    int textStart = -1;
    for (int x = 0; x < drawn.width(); ++x) {
        bool inked = false;
        for (int y = row - 3; y <= row + 3; ++y) inked |= drawn.pixelColor(x, y).lightness() < 100;
        // The first dark column after at least one clear column starts the title. From then on
        // iconEnd no longer moves, since the next line asks for textStart to be unset. With the
        // square ending at column 27 and the title starting at 34, the gap is 34 - 27 - 1 = 6
        // clear columns. Anything darker than 100 to the left of the square would be taken for the
        // icon.
        if (inked && textStart < 0 && iconEnd >= 0 && x > iconEnd + 1) textStart = x;
        if (inked && textStart < 0) iconEnd = x;
    }
    // Without these two checks a missing icon or title would leave a -1 in the subtraction below
    // and make the gap meaningless.
    ASSERT_GE(iconEnd, 0);
    ASSERT_GT(textStart, iconEnd);
    EXPECT_GE(textStart - iconEnd - 1, 6);
}

// Every state of the sync control names a symbol the table draws ("uploading" once had none).
TEST_F(ControlsTest, EverySyncStateShowsASymbol) {
    using Report = OverviewSyncStatus::Report;
    // Starts from a report with sync requested and changes one thing, so each state below differs
    // from "ready" by a single field. Only "off" uses the plain default report.
    const auto with = [](auto change) {
        Report report;
        report.syncRequested = true;
        change(report);
        return report;
    };
    const std::pair<const char*, Report> states[] = {
        {"off", Report{}},
        {"busy", with([](Report& r) { r.isBusy = true; })},
        {"failed", with([](Report& r) { r.errorMessage = "no folder"; })},
        {"credentials", with([](Report& r) { r.waitingForCredentials = 1; })},
        {"uploading", with([](Report& r) { r.pendingCount = 2; })},
        {"retrying", with([](Report& r) { r.waitingForAutomaticRetry = true; })},
        {"ready", with([](Report&) {})},
        {"synced", with([](Report& r) { r.lastSynced = Date{800000000}; })},
    };
    for (const auto& [name, report] : states) {
        // Demo mode goes through the same choice of symbol, so the eight states are tried both
        // ways, sixteen reports in all.
        for (const bool demo : {false, true}) {
            const auto symbol = OverviewSyncStatus::make(report, demo, "en").symbolName;
            EXPECT_TRUE(SymbolIcon::iconName(symbol)) << name << " -> " << symbol;
            EXPECT_FALSE(SymbolIcon::pixmap(symbol, 16, Qt::black).isNull()) << name << " -> " << symbol;
        }
    }
}

TEST_F(ControlsTest, SymbolsAreTintedThroughout) {
    // Drawn at 32 so that the shape has plenty of fully covered pixels; only those can show the
    // tint unmixed.
    const QImage image = SymbolIcon::pixmap("checkmark.circle.fill", 32, QColor(0, 160, 0)).toImage();
    ASSERT_FALSE(image.isNull());
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 255) continue;  // edges are blended
            ++opaque;
            EXPECT_TRUE(near(c, QColor(0, 160, 0), 2)) << x << "," << y << " " << c.name(QColor::HexArgb).toStdString();
        }
    }
    // Keeps the loop from passing on an empty picture, where no pixel would have been compared at
    // all.
    EXPECT_GT(opaque, 40);
}

TEST_F(ControlsTest, ASymbolIconDrawsThePixmapOfTheScaleItIsDrawnAtAndItsLooks) {
    const QColor ink(0, 160, 0);
    const QIcon icon = SymbolIcon::icon("checkmark.circle.fill", 18, ink);
    ASSERT_FALSE(icon.isNull());
    // Asked for 64, the icon still answers 18: it keeps to the size it was made for and is not
    // blown up to fill a larger slot.
    EXPECT_EQ(icon.actualSize(QSize(64, 64)).width(), 18) << icon.actualSize(QSize(64, 64)).height();
    for (const qreal scale : {1.0, 2.0}) {
        const QPixmap drawn = icon.pixmap(QSize(18, 18), scale);
        // At scale 2 both sides are drawn for 36 device pixels across, so an icon that merely
        // enlarged its 1x pixmap would differ here.
        const QPixmap expected = SymbolIcon::pixmap("checkmark.circle.fill", 18, ink, scale);
        // Two QImages of different formats are never equal, whatever their pixels, so both are
        // brought to one format first.
        EXPECT_EQ(drawn.toImage().convertToFormat(QImage::Format_ARGB32),
                  expected.toImage().convertToFormat(QImage::Format_ARGB32))
            << scale;
    }
    // Disabled is the greyed look a pixmap icon gets from the style.
    const QImage normal = icon.pixmap(QSize(18, 18), 1.0).toImage();
    const QImage disabled = icon.pixmap(QSize(18, 18), 1.0, QIcon::Disabled).toImage();
    const QImage pixmapDisabled = QIcon(SymbolIcon::pixmap("checkmark.circle.fill", 18, ink))
                                      .pixmap(QSize(18, 18), 1.0, QIcon::Disabled)
                                      .toImage();
    // The first check shows that disabling changes the picture at all; without it the second would
    // also hold if neither side were greyed.
    EXPECT_NE(disabled, normal);
    EXPECT_EQ(disabled, pixmapDisabled);
    EXPECT_TRUE(SymbolIcon::icon("no.such.symbol", 18, ink).isNull());
}

TEST_F(ControlsTest, ASymbolViewDrawsTheSymbolCentredInItsTint) {
    SymbolView view("exclamationmark.circle", 12, QColor(200, 40, 40));
    EXPECT_EQ(view.sizeHint(), QSize(12, 12));
    // Larger than the symbol and not square, so that centring shows on each axis separately.
    view.resize(20, 16);
    QImage drawn(view.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // With DrawChildren alone the window background is left out, so the pixels round the symbol
    // stay transparent and the picture can be compared with the bare pixmap.
    view.render(&drawn, {}, {}, QWidget::DrawChildren);
    const QImage expected = SymbolIcon::pixmap("exclamationmark.circle", 12, QColor(200, 40, 40))
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull());
    // The 12 by 12 symbol in a 20 by 16 view starts at (20 - 12) / 2 = 4 across and (16 - 12) / 2
    // = 2 down.
    EXPECT_EQ(drawn.copy(4, 2, 12, 12).convertToFormat(QImage::Format_ARGB32), expected);
}

// Rendered into a 2x image (a screenshot at 200 %, a scaled preview), a symbol is drawn from device
// pixels of that scale, not from its 1x pixmap blown up.
TEST_F(ControlsTest, ASymbolViewDrawnIntoA2xImageUsesThePixelsOfThatScale) {
    SymbolView view("exclamationmark.circle", 12, QColor(200, 40, 40));
    view.resize(12, 12);
    QImage drawn(24, 24, QImage::Format_ARGB32_Premultiplied);
    // Makes the 24 by 24 pixels stand for 12 by 12 logical ones, the size of the view, so the
    // painter works at scale 2.
    drawn.setDevicePixelRatio(2);
    drawn.fill(Qt::transparent);
    view.render(&drawn, {}, {}, QWidget::DrawChildren);
    QImage expected = SymbolIcon::pixmap("exclamationmark.circle", 12, QColor(200, 40, 40), 2).toImage();
    ASSERT_EQ(expected.size(), QSize(24, 24));
    // With both ratios back at 1 the comparison is between two plain grids of 24 by 24 pixels.
    expected.setDevicePixelRatio(1);
    drawn.setDevicePixelRatio(1);
    EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

// Every text colour the theme hands out reads at 4.5:1 on every surface it is drawn on, and control
// outlines at 3:1, light and dark, with and without increased contrast.
TEST_F(ControlsTest, TheThemesTextAndOutlineColoursMeetTheContrastFloors) {
    const ThemeColor surfaces[] = {ThemeColor::windowBackground, ThemeColor::cardBackground,
                                   ThemeColor::subtleBackground, ThemeColor::overviewBackground};
    const ThemeColor texts[] = {ThemeColor::primaryText, ThemeColor::secondaryText, ThemeColor::warningText,
                                ThemeColor::dangerText};
    // Two known ratios test the measure itself before it is used. Black on white is 1.05 / 0.05 =
    // 21, the largest there is, and #777777 on white is 4.48, which falls just short of the 4.5
    // asked for below.
    EXPECT_NEAR(Theme::contrastRatio(Qt::black, Qt::white), 21, 0.01);
    EXPECT_NEAR(Theme::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    for (const bool dark : {false, true}) {
        for (const bool increased : {false, true}) {
            const ThemeAppearance appearance{dark, increased};
            for (const ThemeColor surface : surfaces) {
                const QColor behind = Theme::color(surface, appearance);
                for (const ThemeColor text : texts) {
                    EXPECT_GE(Theme::contrastRatio(Theme::color(text, appearance), behind), 4.5)
                        << Theme::name(text) << " on " << Theme::name(surface) << (dark ? " dark" : " light");
                }
                EXPECT_GE(Theme::contrastRatio(StatusColors::tertiaryText(appearance), behind), 4.5)
                    << "tertiary on " << Theme::name(surface) << (dark ? " dark" : " light");
                for (const UsageLevel level : {UsageLevel::high, UsageLevel::critical}) {
                    EXPECT_GE(Theme::contrastRatio(StatusColors::levelTextColor(level, Qt::black, appearance), behind),
                              4.5)
                        << "level text on " << Theme::name(surface) << (dark ? " dark" : " light");
                }
                EXPECT_GE(Theme::contrastRatio(Theme::color(ThemeColor::controlBorder, appearance), behind), 3)
                    << "control border on " << Theme::name(surface) << (dark ? " dark" : " light");
            }
        }
    }
}

TEST_F(ControlsTest, TheSwitchStandsOutOnEverySurfaceAndFlipsByClickOrKey) {
    const ThemeColor surfaces[] = {ThemeColor::windowBackground, ThemeColor::cardBackground,
                                   ThemeColor::subtleBackground, ThemeColor::overviewBackground};
    for (const bool dark : {false, true}) {
        const ThemeAppearance appearance{dark, false};
        for (const ThemeColor surface : surfaces) {
            const QColor behind = Theme::color(surface, appearance);
            // The two states are recognised by different parts: off by its outline, on by its
            // filled track. So each is held to 3:1 against the surface by that part, and the knob
            // is measured against the track it lies on.
            const auto off = ThemeSwitch::look(appearance, false);
            const auto on = ThemeSwitch::look(appearance, true);
            EXPECT_GE(Theme::contrastRatio(off.outline, behind), 3) << dark << " " << Theme::name(surface);
            EXPECT_GE(Theme::contrastRatio(on.track, behind), 3) << dark << " " << Theme::name(surface);
            EXPECT_GE(Theme::contrastRatio(on.knob, on.track), 3) << dark;
            EXPECT_GE(Theme::contrastRatio(ThemeSwitch::focusRingColor(appearance), behind), 3) << dark;
        }
    }

    ThemeSwitch toggle(env());
    toggle.resize(toggle.sizeHint());
    int flips = 0;
    QObject::connect(&toggle, &ThemeSwitch::toggled, [&](bool) { ++flips; });
    // The click and the key press with its release must each flip the switch exactly once: off to
    // on, then on to off, two signals together. The count is read before setChecked is used below,
    // so it covers only these two gestures.
    click(toggle, QPointF(toggle.width() / 2.0, toggle.height() / 2.0));
    EXPECT_TRUE(toggle.isChecked());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&toggle, &space);
    QApplication::sendEvent(&toggle, &spaceUp);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(flips, 2);

    // Drawn: the off outline's grey at the track's left end, the accent filling it when on.
    toggle.setChecked(false);
    const QImage off = render(toggle);
    toggle.setChecked(true);
    const QImage on = render(toggle);
    const int middle = toggle.height() / 2;
    const int trackLeft = ThemeSwitch::kMargin;
    // The outline is a thin line at the very end of the track, so its pixel may be blended and
    // gets a wide tolerance. Two pixels further in lies the fill, which must match closely.
    EXPECT_TRUE(near(off.pixelColor(trackLeft, middle), Theme::color(ThemeColor::controlBorder, {}), 40));
    EXPECT_TRUE(near(on.pixelColor(trackLeft + 2, middle), Theme::color(ThemeColor::accent, {}), 8));
}

// Stock buttons, fields, check boxes and scroll bars in the theme's family: sizes of the app's own
// controls, outlines at 3:1, room inside fields, no arrow buttons on scroll bars.
TEST_F(ControlsTest, TheControlStyleDrawsStockWidgetsInTheFamily) {
    auto* style = new ThemeControlStyle(QStyleFactory::create("Fusion"));
    for (const bool dark : {false, true}) {
        makeHost(dark);
        // Stock widgets know nothing of the view environment, and the one style made above serves
        // both rounds. What tells it light from dark is the palette set on each widget, which is
        // why every widget here gets both.
        const QPalette palette = Theme::palette({dark, false});
        EXPECT_EQ(ThemeControlStyle::appearanceOf(palette).dark, dark);

        QPushButton button("Cancel");
        button.setStyle(style);
        button.setPalette(palette);
        EXPECT_EQ(button.sizeHint().height(), 28);
        button.resize(button.sizeHint());
        const QImage drawn = render(button);
        // The middle of the top row is on the outline and well away from the corners.
        const QColor edge = drawn.pixelColor(drawn.width() / 2, 0);
        EXPECT_GE(Theme::contrastRatio(edge, Theme::color(ThemeColor::windowBackground, {dark, false})), 3)
            << dark << " " << edge.name().toStdString();

        QLineEdit field;
        field.setStyle(style);
        field.setPalette(palette);
        field.setEchoMode(QLineEdit::Password);
        field.setText("secret");
        field.resize(200, field.sizeHint().height());
        EXPECT_GE(field.sizeHint().height(), 30);
        // The option is built by hand, and initFrom does not fill in the frame's own fields, so
        // the line width has to be given before the style is asked for the text area.
        QStyleOptionFrame frame;
        frame.initFrom(&field);
        frame.lineWidth = 1;
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &frame, &field);
        EXPECT_GE(contents.left() - field.rect().left(), 8) << "the dots keep off the frame";
        const QImage fieldImage = render(field);
        const QColor fieldEdge = fieldImage.pixelColor(fieldImage.width() / 2, 0);
        EXPECT_GE(Theme::contrastRatio(fieldEdge, Theme::color(ThemeColor::windowBackground, {dark, false})), 3)
            << dark << " " << fieldEdge.name().toStdString();

        QCheckBox box;
        box.setStyle(style);
        box.setPalette(palette);
        box.resize(box.sizeHint());
        QStyleOptionButton indicator;
        indicator.initFrom(&box);
        // The widget is wider than the box it shows, so the style is asked where the box lies and
        // the pixel is taken from the middle of its top edge.
        const QRect square = style->subElementRect(QStyle::SE_CheckBoxIndicator, &indicator, &box);
        const QImage boxImage = render(box);
        const QColor boxEdge = boxImage.pixelColor(square.center().x(), square.top());
        EXPECT_GE(Theme::contrastRatio(boxEdge, Theme::color(ThemeColor::windowBackground, {dark, false})), 3)
            << dark << " unticked box " << boxEdge.name().toStdString();
    }

    // A focus ring in the text colour round what has no outline of its own (a tool button), once
    // the keyboard moved the focus; none for focus the mouse gave.
    QToolButton tool;
    tool.resize(24, 24);
    QStyleOptionFocusRect focus;
    focus.initFrom(&tool);
    focus.rect = QRect(6, 6, 12, 12);  // the tight text rectangle
    focus.palette = Theme::palette({true, false});
    for (const bool keyboard : {true, false}) {
        if (keyboard) {
            // The same option serves both rounds, so the flag has to be cleared in the second and
            // not just left unset.
            focus.state |= QStyle::State_KeyboardFocusChange;
        } else {
            focus.state &= ~QStyle::State_KeyboardFocusChange;
        }
        QImage ring(24, 24, QImage::Format_ARGB32_Premultiplied);
        ring.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&ring);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, &tool);
        }
        // One comparison covers both rounds: `near` looks at alpha too, so a pixel left
        // transparent does not pass for the text colour. The ring is looked for at row 1, outside
        // the rectangle handed in, whose own top edge is row 6.
        EXPECT_EQ(near(ring.pixelColor(12, 1), Theme::color(ThemeColor::primaryText, {true, false}), 60), keyboard);
        EXPECT_EQ(ring.pixelColor(12, 6).alpha(), 0) << "the ring stays clear of the label";
    }

    QScrollBar bar(Qt::Vertical);
    bar.setStyle(style);
    bar.setRange(0, 300);
    bar.setPageStep(100);
    bar.resize(bar.sizeHint().width(), 200);
    EXPECT_EQ(bar.sizeHint().width(), 10);
    // Range, page step and position are repeated here because initFrom copies none of them from
    // the bar, and the style computes the slider from the option.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 300;
    option.pageStep = 100;
    option.sliderPosition = 300;
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
    const QRect slider = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    // The whole content is the range plus one page, 300 + 100 = 400, so a page of 100 takes 100 /
    // 400 of the 200 pixels, which is 50.
    EXPECT_EQ(slider.height(), 50) << "a quarter of the bar: one page of four";
    EXPECT_EQ(slider.bottom(), 199) << "at the end of the range, at the end of the bar";
    delete style;
}

TEST_F(ControlsTest, BadgeLettersAndInsets) {
    // The cases fit one rule: a name with two or more capitals gives the first two of them, so
    // "OpenAI" becomes "OA". Any other name gives its first two characters with the first made a
    // capital, so "claudeCode" becomes "Cl". One character gives one letter, and an empty name
    // gives none.
    const std::pair<const char*, const char*> cases[] = {
        {"OpenAI", "OA"}, {"ZAI", "ZA"}, {"Sora", "So"}, {"claudeCode", "Cl"}, {"V0", "V0"}, {"x", "X"}, {"", ""}};
    for (const auto& [name, letters] : cases) EXPECT_EQ(MonogramBadge::lettersOf(name), letters) << name;
    EXPECT_EQ(MonogramBadge::inset(QRectF(0, 0, 100, 100), 0.08), QRectF(8, 8, 84, 84));
    // The inset is a share of the shorter side and the result is a centred square: 0.1 of 30 is 3,
    // which leaves 24, and 24 centred in a width of 50 starts at 13.
    EXPECT_EQ(MonogramBadge::inset(QRectF(0, 0, 50, 30), 0.1), QRectF(13, 3, 24, 24));
}

TEST_F(ControlsTest, ServiceBadgeIsDrawnInTheServicesColour) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ProviderIcon::paint(painter, QRectF(0, 0, 40, 40), UsageProvider::claude, ThemeAppearance{});
    ProviderIcon::paint(painter, QRectF(0, 0, 0, 0), UsageProvider::claude, ThemeAppearance{});  // nothing, no crash
    painter.end();
    // A corner pixel inside the rounded square, away from the letters.
    EXPECT_TRUE(near(image.pixelColor(6, 20), QColor(217, 119, 87)));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // the rounded corner stays clear
    // Qoder has no colour of its own: its badge is the text colour at 60 %.
    EXPECT_EQ(StatusColors::serviceTint(UsageProvider::qoder, ThemeAppearance{}).alphaF(), 0.6f);
    // The name is matched whatever its case. The ink style returns the colour passed in, and so
    // does the brand style for a client without a colour of its own, as with "cline".
    EXPECT_EQ(ClientIcon::markColor("KILO", ClientIconStyle::brand, Qt::black), QColor(0xF8, 0xF6, 0x76));
    EXPECT_EQ(ClientIcon::markColor("kilo", ClientIconStyle::ink, Qt::black), QColor(Qt::black));
    EXPECT_EQ(ClientIcon::markColor("cline", ClientIconStyle::brand, Qt::black), QColor(Qt::black));
}

TEST_F(ControlsTest, IconsMadeFromTheEnvironmentFollowItsAppearance) {
    ProviderIcon badge(env(), UsageProvider::opencodego, 24);
    ClientIcon client(env(), "cline", 24, ClientIconStyle::brand);
    const QColor lightBadge = render(badge).pixelColor(1, 12);
    // The same two widgets are drawn again after the change, not made anew, so they have to pick
    // up the new appearance themselves.
    desktop_->set(DesktopAppearance{DesktopColorScheme::dark, false, false});
    const QColor darkBadge = render(badge).pixelColor(1, 12);
    // OpenCode Go has no colour of its own: its badge is the text colour, dark on light and light on dark.
    EXPECT_TRUE(near(lightBadge, Theme::color(ThemeColor::primaryText, {})));
    EXPECT_TRUE(near(darkBadge, Theme::color(ThemeColor::primaryText, {true, false})));
    EXPECT_TRUE(near(render(client).pixelColor(1, 12), Theme::color(ThemeColor::primaryText, {true, false})));
}

TEST_F(ControlsTest, PrimaryButtonFillsWithTheAccentAndClicksOnce) {
    PrimaryButton button(env(), "Continue");
    button.resize(button.sizeHint());
    const QImage image = render(button);
    // Four pixels in at half height is inside the fill and to the left of the title.
    EXPECT_TRUE(near(image.pixelColor(4, button.height() / 2), env().color(ThemeColor::accent)));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.click();
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    button.click();
    EXPECT_EQ(clicks, 1);
    // Each of the two flags must change the fill by itself: the last one is tried in light, the
    // middle one in dark.
    EXPECT_NE(PrimaryButton::fillColor({}, false, true), PrimaryButton::fillColor({}, false, false));
    EXPECT_NE(PrimaryButton::fillColor({true, false}, true, false),
              PrimaryButton::fillColor({true, false}, false, false));
}

TEST_F(ControlsTest, SegmentGeometry) {
    EXPECT_TRUE(SegmentedControl::segmentRects({}, false, 100, 30).empty());
    // Each text width gets 24 added, so 20 and 40 become 44 and 64. The track keeps 2 free on
    // every side and 2 between segments, so the second starts at 2 + 44 + 2 = 48 and the height is
    // 30 - 4 = 26. The spare width of 500 stays unused.
    const auto fitted = SegmentedControl::segmentRects({20, 40}, false, 500, 30);
    ASSERT_EQ(fitted.size(), 2u);
    EXPECT_EQ(fitted[0], QRectF(2, 2, 44, 26));
    EXPECT_EQ(fitted[1], QRectF(48, 2, 64, 26));
    // When filling, the text widths no longer count: 206 less two edges and one gap of 2 leaves
    // 200, shared equally.
    const auto filling = SegmentedControl::segmentRects({20, 40}, true, 206, 30);
    EXPECT_EQ(filling[0], QRectF(2, 2, 100, 26));
    EXPECT_EQ(filling[1], QRectF(104, 2, 100, 26));

    SegmentedControl empty(env(), "Nothing", {}, QVariant(), false);
    // Without segments only the edges remain, 2 on each side.
    EXPECT_EQ(empty.sizeHint(), QSize(4, 4));
}

TEST_F(ControlsTest, SegmentedControlSelectsByClickAndShowsNoThumbWithoutAMatch) {
    // The selection is an item's value, not its position. No item has the value 7, so the index is
    // -1 and there is no thumb to draw.
    SegmentedControl control(env(), "Period", {{1, "Day"}, {2, "Week"}, {3, "Month"}}, 7, false);
    control.resize(control.sizeHint());
    EXPECT_EQ(control.selectedIndex(), -1);
    EXPECT_TRUE(control.thumbRect().isEmpty());
    EXPECT_EQ(control.accessibleName(), "Period");

    QList<QVariant> chosen;
    QObject::connect(&control, &SegmentedControl::selectionChanged, [&](const QVariant& v) { chosen << v; });
    click(control, control.segmentRect(1).center());
    EXPECT_EQ(chosen, QList<QVariant>{2});
    EXPECT_EQ(control.selection(), 2);
    EXPECT_EQ(control.accessibleDescription(), "Week");
    click(control, control.segmentRect(1).center());  // the same again: no change announced
    EXPECT_EQ(chosen.size(), 1);
    // Segments start 2 in from the edge, so this point is inside the control but in none of them.
    click(control, QPointF(0.5, 0.5));  // the track's corner is nobody's
    EXPECT_EQ(chosen.size(), 1);
}

TEST_F(ControlsTest, ThumbSlidesUnlessMotionIsReduced) {
    SegmentedControl sliding(env(), "Period", {{1, "Day"}, {2, "Week"}}, 1, false);
    sliding.resize(sliding.sizeHint());
    sliding.show();
    click(sliding, sliding.segmentRect(1).center());
    // Nothing has run the event loop since the click, so the animation has had no time to move the
    // thumb.
    EXPECT_EQ(sliding.thumbRect(), sliding.segmentRect(0));  // still where it started

    // The second argument asks for reduced motion. The thumb must then reach its new place within
    // the click itself.
    makeHost(false, true);
    SegmentedControl jumping(env(), "Period", {{1, "Day"}, {2, "Week"}}, 1, false);
    jumping.resize(jumping.sizeHint());
    jumping.show();
    click(jumping, jumping.segmentRect(1).center());
    EXPECT_EQ(jumping.thumbRect(), jumping.segmentRect(1));
}

TEST_F(ControlsTest, DividerIsOnePointHighInTheDividerColour) {
    ThemeDivider divider(env());
    divider.resize(200, 1);
    EXPECT_EQ(divider.height(), 1);
    // The fixed policy keeps a layout from stretching the line when there is height to spare.
    EXPECT_EQ(divider.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(render(divider).pixelColor(100, 0), env().color(ThemeColor::divider));
}

TEST_F(ControlsTest, ApplicationPaletteFollowsTheAppearance) {
    // From here the environment sets the palette of the whole application, so a change of the
    // desktop shows in QApplication::palette() without any widget taking part.
    host_->appearance().setAppliesToApplication(true);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(ThemeColor::windowBackground, {}));
    desktop_->set(DesktopAppearance{DesktopColorScheme::dark, false, false});
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Theme::color(ThemeColor::windowBackground, {true, false}));
    // The application object is shared by the whole process, so the test stops steering its
    // palette before it ends.
    host_->appearance().setAppliesToApplication(false);
}

}  // namespace
}  // namespace tallimo
