/*
 * Draws a few custom controls and restyles Qt's stock widgets from the same theme colours. The
 * custom widgets look their colours up while painting and repaint when the appearance service
 * reports a change, so none of them caches a colour. The switch and the segmented control keep the
 * position they draw apart from the state they hold, and an animation brings the first to the
 * second. ThemeControlStyle has no environment to ask, so it reads light or dark from the palette;
 * its size, rectangle and drawing overrides rest on the same constants and have to change
 * together.
 */
#include "ui/components/Controls.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/StatusColors.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {
namespace {

QFont segmentFont() { return Fonts::system(12, QFont::Medium); }

// Sets brushes but no pen: the caller turns the pen off first, or all three shapes would get an
// outline.
void drawShadowedCapsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& shadow) {
    const double radius = rect.height() / 2;
    // A soft shadow one point below: two faint offset capsules approximate the blur.
    for (int i = 2; i >= 1; --i) {
        // The wider layer goes down first at half the shadow's alpha, the nearer one over it at
        // full alpha. For i = 2 the capsule moves down 1 and grows by 1 at the sides and bottom,
        // so it ends 2 below the fill; for i = 1 it ends 1 below.
        QColor layer = shadow;
        layer.setAlphaF(shadow.alphaF() * (i == 2 ? 0.5f : 1.0f));
        painter.setBrush(layer);
        painter.drawRoundedRect(rect.translated(0, i * 0.5).adjusted(-0.5 * i, 0, 0.5 * i, 0.5 * i), radius, radius);
    }
    // Drawn last, so an opaque fill leaves just the rim of the shadow showing.
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

ThemeDivider::ThemeDivider(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("divider");
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString());
    // The service may be null, and then no theme change prompts a repaint. qOverload<>() picks the
    // update() without arguments, since the bare name of an overloaded method would be ambiguous.
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

void ThemeDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), environment_.color(ThemeColor::divider));
}

PrimaryButton::PrimaryButton(const ViewEnvironment& environment, const QString& text, QWidget* parent)
    : QPushButton(text, parent), environment_(environment) {
    setObjectName("primaryButton");
    // sizeHint measures with font() and paintEvent draws with it, so setting the font on the
    // widget keeps the two in step.
    setFont(Fonts::system(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

// Leaves 14 on either side of the title and holds the height at 28 or more: a font 16 high gives
// 28, one 20 high gives 32.
QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 28, qMax(28, metrics.height() + 12));
}

// Works from its arguments alone. Qt takes the factors as percentages of the HSV value: a
// light-side accent with value 40 goes to 60 on hover and 76 on press, a dark-side one with value
// 240 to about 218 and 192. Press is tested first because a button held down with the mouse is
// usually hovered as well.
QColor PrimaryButton::fillColor(ThemeAppearance appearance, bool hovered, bool pressed) {
    const QColor accent = Theme::color(ThemeColor::accent, appearance);
    // The accent is near black in light and near white in dark: move it toward the middle for
    // hover and further for press, so both read on either side.
    const bool dark = appearance.dark;
    if (pressed) return dark ? accent.darker(125) : accent.lighter(190);
    if (hovered) return dark ? accent.darker(110) : accent.lighter(150);
    return accent;
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set on the painter before anything is drawn, so that the fill and the title fade together.
    if (!isEnabled()) painter.setOpacity(0.4);
    const ThemeAppearance appearance = environment_.theme();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // hovered_ records just where the cursor is, and it can be true for a disabled button; the
    // extra test keeps the hover fill off such a button.
    painter.setBrush(fillColor(appearance, hovered_ && isEnabled(), isDown()));
    painter.drawRoundedRect(frame, 6, 6);
    // The ring's corner radius is the fill's 6 less the 1.5 inset, which keeps both curves
    // parallel.
    if (hasFocus()) {
        // Inside the fill, in the label's colour: it stands out from the fill as the label does.
        FocusRing::stroke(painter, frame.adjusted(1.5, 1.5, -1.5, -1.5),
                          Theme::color(ThemeColor::accentForeground, appearance), 4.5);
    }
    painter.setPen(Theme::color(ThemeColor::accentForeground, appearance));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void PrimaryButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void PrimaryButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

// knob_ is the drawn position, from 0 for off to 1 for on. It is separate from isChecked(), which
// flips at once, and is written either by the animation's valueChanged handler or directly by
// slide().
ThemeSwitch::ThemeSwitch(const ViewEnvironment& environment, QWidget* parent)
    : QAbstractButton(parent), environment_(environment) {
    setObjectName("switch");
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    motion_.setDuration(140);
    motion_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob_ = value.toDouble();
        update();
    });
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

ThemeSwitch::Look ThemeSwitch::look(ThemeAppearance appearance, bool on) {
    const auto c = [&](ThemeColor role) { return Theme::color(role, appearance); };
    if (on) return {c(ThemeColor::accent), c(ThemeColor::accent), c(ThemeColor::accentForeground)};
    // Off: an outlined track whose outline and knob are the control border's grey, which stands at
    // 3:1 or more against the window and card backgrounds of either side.
    return {c(ThemeColor::controlBackground), c(ThemeColor::controlBorder), c(ThemeColor::controlBorder)};
}

QColor ThemeSwitch::focusRingColor(ThemeAppearance appearance) { return FocusRing::color(appearance); }

void ThemeSwitch::checkStateSet() {
    // Set from code (a preference read back): no slide.
    slide(false);
}

// Qt leaves checkStateSet() out when setChecked() runs inside nextCheckState(), so knob_ still
// holds the old position when the slide begins. The base call has to come first, because slide()
// takes its target from isChecked().
void ThemeSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    slide(true);
}

void ThemeSwitch::slide(bool animated) {
    const double target = isChecked() ? 1 : 0;
    // Stopped before either branch, so that an earlier run cannot go on writing knob_ after it has
    // been set here.
    motion_.stop();
    // Starts from the drawn position, not from the opposite end: a second click while the knob
    // stands at 0.6 turns it back from 0.6 without a jump. Reduced motion or a hidden switch takes
    // the other branch and lands on the target at once.
    if (animated && !environment_.reducedMotion() && isVisible()) {
        motion_.setStartValue(knob_);
        motion_.setEndValue(target);
        motion_.start();
    } else {
        knob_ = target;
        update();
    }
}

void ThemeSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    const ThemeAppearance appearance = environment_.theme();
    // Centred in whatever size the widget has. The focus ring follows a shape 3 larger on each
    // side, so the widget needs at least that much room round the track to show it whole.
    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const double radius = kTrackHeight / 2.0;
    // The colours follow the drawn knob and not the checked state: during a slide to on they
    // change when the knob passes the middle, not at the click.
    const Look shown = look(appearance, knob_ >= 0.5);
    // A pen straddles its path. With the path 0.75 in, half of the 1.5 pen, the outline's outer
    // edge falls on the track's own edge, and the radius shrinks by the same 0.75.
    painter.setPen(QPen(shown.outline, 1.5));
    painter.setBrush(shown.track);
    painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);
    const double knob = kTrackHeight - 8;
    // The knob keeps 4 clear of the track's edge all round. A track of 40 by 24, for example,
    // would give a knob of 16 that travels 40 - 8 - 16 = 16, from left + 4 to left + 20, where its
    // right side is again 4 from the end.
    const double x = track.left() + 4 + knob_ * (kTrackWidth - 8 - knob);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shown.knob);
    painter.drawEllipse(QRectF(x, track.top() + 4, knob, knob));
    if (hasFocus()) FocusRing::stroke(painter, track.adjusted(-3, -3, 3, 3), focusRingColor(appearance), radius + 3);
}

SegmentedControl::SegmentedControl(const ViewEnvironment& environment, QString label,
                                   std::vector<SegmentedOption> options, QVariant selection, bool fillsWidth,
                                   QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      options_(std::move(options)),
      selection_(std::move(selection)),
      fillsWidth_(fillsWidth) {
    setObjectName("segmentedControl");
    setAccessibleName(label);
    // Has to come before moveThumb() below: the segments of a fitted control are as wide as their
    // titles in this font.
    setFont(segmentFont());
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(fillsWidth_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    slide_.setDuration(300);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        thumb_ = value.toRectF();
        update();
    });
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
    // Places the first thumb without a slide, from the size the widget has so far; resizeEvent
    // places it again once a layout has set the real one.
    moveThumb(false);
}

// Lays the segments out from left to right, in option order, using its arguments alone, so that
// sizeHint can ask for a layout the widget does not have yet. Filling segments share the width
// equally: if padding and spacing were both 2, three segments in 308 would get (308 - 4 - 4) / 3 =
// 100 each. Fitted ones take their title plus padding and ignore the width argument.
std::vector<QRectF> SegmentedControl::segmentRects(const std::vector<double>& titleWidths, bool fillsWidth,
                                                   double width, double height) {
    std::vector<QRectF> rects;
    const double n = static_cast<double>(titleWidths.size());
    // Returns before n, which is 0 here, can be used as a divisor.
    if (titleWidths.empty()) return rects;
    const double inner = height - 2 * kPadding;
    double shared = 0;
    // A control narrower than its padding and gaps gets segments of width 0, not negative ones.
    if (fillsWidth) shared = qMax(0.0, (width - 2 * kPadding - kSpacing * (n - 1)) / n);
    double x = kPadding;
    for (const double title : titleWidths) {
        const double w = fillsWidth ? shared : title + 2 * kTitlePaddingX;
        rects.emplace_back(x, kPadding, w, inner);
        x += w + kSpacing;
    }
    return rects;
}

std::vector<double> SegmentedControl::titleWidths() const {
    const QFontMetricsF metrics(font());
    std::vector<double> widths;
    // Rounded up because paintEvent rounds the text's width down before eliding: a title of 40.3
    // kept as it is would get 40 and could lose its last letters, while 41 holds it whole.
    for (const auto& option : options_) widths.push_back(std::ceil(metrics.horizontalAdvance(option.title)));
    return widths;
}

// Worked out afresh on each call, so a new size or font leaves no old rectangles behind. thumb_ is
// the one rectangle that is stored, which is why moveThumb() has to run after such a change.
std::vector<QRectF> SegmentedControl::currentRects() const {
    return segmentRects(titleWidths(), fillsWidth_, width(), height());
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double height = std::ceil(metrics.height() + 2 * kTitlePaddingY + 2 * kPadding);
    // Without options there is no last segment, and rects.back() below would be undefined.
    if (options_.empty()) return QSize(static_cast<int>(2 * kPadding), static_cast<int>(2 * kPadding));
    // Measures the fitted layout even for a filling control, so its preferred width shows the
    // titles whole. The 0 passed as width is not read in this mode.
    const auto rects = segmentRects(titleWidths(), false, 0, height);
    return QSize(static_cast<int>(std::ceil(rects.back().right() + kPadding)), static_cast<int>(height));
}

QSize SegmentedControl::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // Filling segments may shrink (titles are cut short); a fitted control keeps its titles whole.
    return fillsWidth_ ? QSize(static_cast<int>(2 * kPadding), hint.height()) : hint;
}

// The first option wins if two share a value. When none matches, the -1 becomes an empty rectangle
// in segmentRect(), and so a control without a thumb.
int SegmentedControl::selectedIndex() const {
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].value == selection_) return static_cast<int>(i);
    }
    return -1;
}

QRectF SegmentedControl::segmentRect(int index) const {
    const auto rects = currentRects();
    if (index < 0 || index >= static_cast<int>(rects.size())) return {};
    return rects[static_cast<std::size_t>(index)];
}

// For changes from code: the thumb jumps and selectionChanged is not emitted, so a slot that
// writes the value back here starts no loop.
void SegmentedControl::setSelection(const QVariant& value) {
    selection_ = value;
    moveThumb(false);
}

void SegmentedControl::moveThumb(bool animated) {
    // Assistive technology hears the label and the chosen segment's title.
    const int selected = selectedIndex();
    setAccessibleDescription(selected >= 0 ? options_[static_cast<std::size_t>(selected)].title : QString());
    const QRectF target = segmentRect(selected);
    // Ends a slide under way before thumb_ is set, or its next step would overwrite the new place.
    slide_.stop();
    // Slides between two real segments only. thumb_ is empty until a segment has been chosen, and
    // target is empty when the value matches no option; sliding from or to nothing would make the
    // thumb grow out of the corner or shrink into it.
    if (animated && !environment_.reducedMotion() && !thumb_.isEmpty() && !target.isEmpty()) {
        slide_.setStartValue(thumb_);
        slide_.setEndValue(target);
        slide_.start();
    } else {
        thumb_ = target;
    }
    update();
}

// Gives -1 for the padding, the gaps and the corners outside a capsule's curve. choose() ignores
// that index, and mouseMoveEvent takes it as no hover.
int SegmentedControl::indexAt(const QPointF& point) const {
    const auto rects = currentRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // The whole capsule of a segment is its hit area.
        QPainterPath capsule;
        capsule.addRoundedRect(rects[i], rects[i].height() / 2, rects[i].height() / 2);
        if (capsule.contains(point)) return static_cast<int>(i);
    }
    return -1;
}

// The single path for mouse and keyboard choices. Out-of-range indexes, among them the -1 from
// indexAt(), do nothing. Choosing the current segment again emits no signal.
void SegmentedControl::choose(int index) {
    if (index < 0 || index >= static_cast<int>(options_.size())) return;
    const QVariant value = options_[static_cast<std::size_t>(index)].value;
    const bool changed = value != selection_;
    selection_ = value;
    moveThumb(true);
    // Emitted last, when the selection and the thumb's target are already set, so a slot that
    // reads the control or calls setSelection() finds it in order.
    if (changed) Q_EMIT selectionChanged(value);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const ThemeAppearance appearance = environment_.theme();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(ThemeColor::controlBackground, appearance));
    const QRectF track = QRectF(rect());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The thumb is drawn where the animation has brought it and under the titles, so they stay
    // readable while it slides across them.
    if (!thumb_.isEmpty()) {
        drawShadowedCapsule(painter, thumb_, Theme::color(ThemeColor::selectedSegmentBackground, appearance),
                            Theme::color(ThemeColor::shadow, appearance));
    }
    const auto rects = currentRects();
    // The title colours follow the selection itself, so the new title is already in the primary
    // colour while the thumb is still on its way.
    const int selected = selectedIndex();
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const bool isSelected = static_cast<int>(i) == selected;
        const bool isHovered = static_cast<int>(i) == hovered_ && isEnabled();
        painter.setPen(
            Theme::color(isSelected || isHovered ? ThemeColor::primaryText : ThemeColor::secondaryText, appearance));
        // Takes off the same padding that segmentRects() adds, which leaves a fitted title exactly
        // its measured width.
        const QRectF textRect = rects[i].adjusted(kTitlePaddingX, 0, -kTitlePaddingX, 0);
        // One line; a long title is cut short rather than wrapped.
        painter.drawText(textRect, Qt::AlignCenter,
                         metrics.elidedText(options_[i].title, Qt::ElideRight, qMax(0, qFloor(textRect.width()))));
    }
    if (hasFocus() && !rects.empty()) {
        // Round the chosen segment, inside its padding: clear of its title; round the whole capsule
        // while none is chosen.
        const QRectF shape = selected >= 0 ? rects[static_cast<std::size_t>(selected)] : QRectF(rect());
        FocusRing::stroke(painter, shape, FocusRing::color(appearance), shape.height() / 2);
    }
}

// Chooses on press, without waiting for the release; other buttons choose nothing.
void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) choose(indexAt(event->position()));
}

void SegmentedControl::mouseMoveEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    // Mouse tracking reports moves with no button held, so this runs for each small step of the
    // cursor; a repaint is asked for just when another segment, or none, comes under it.
    if (index != hovered_) {
        hovered_ = index;
        update();
    }
}

void SegmentedControl::leaveEvent(QEvent*) {
    hovered_ = -1;
    update();
}

// The arrows stop at the ends and do not wrap. With three options, Right on index 2 gives qMin(2,
// 3) = 2, which emits nothing. With no selection either arrow picks the first option. Other keys
// go to the base class, which lets them travel on to the parent.
void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(options_.size());
    if (count == 0) return QWidget::keyPressEvent(event);
    const int current = selectedIndex();
    if (event->key() == Qt::Key_Left) {
        choose(current <= 0 ? 0 : current - 1);
    } else if (event->key() == Qt::Key_Right) {
        choose(current < 0 ? 0 : qMin(count - 1, current + 1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

// thumb_ was computed for the old size, so it is placed again. A slide in progress ends here, as
// its end rectangle is out of date too.
void SegmentedControl::resizeEvent(QResizeEvent*) { moveThumb(false); }

// --- the style of stock widgets ---

namespace {

constexpr int kButtonHeight = 28;
constexpr int kButtonPadding = 14;
constexpr int kFieldHeight = 30;
constexpr int kFieldPadding = 8;
// Shared by the frames, the mask of the combo box's list and the focus ring, so that their corners
// match.
constexpr double kControlRadius = 6;
constexpr int kScrollBarExtent = 10;

// Sliders and dials use the same option type, so this tells a scroll bar only together with a test
// for CC_ScrollBar, which the callers make first.
bool isScrollBar(const QStyleOptionComplex* option) { return qstyleoption_cast<const QStyleOptionSlider*>(option); }

// Keeps the whole stroke inside rect by moving the path in by half the pen. Width 2 and radius 6
// give a path 1 in with radius 5, whose outer edge again has radius 6. The painter is left with
// this pen and no brush, so callers set their own before drawing on.
void strokeRounded(QPainter* painter, const QRectF& rect, const QColor& color, double width, double radius) {
    painter->setPen(QPen(color, width));
    painter->setBrush(Qt::NoBrush);
    const double half = width / 2;
    painter->drawRoundedRect(rect.adjusted(half, half, -half, -half), radius - half, radius - half);
}

// Combo boxes in the family of the buttons beside them and of the Usage page's range picker: a
// 28-point rounded box with its text set in, the up-and-down chevron at its end, a rounded list.
constexpr int kComboPadding = 10;
// Both the size at which the chevron is drawn and the width of the arrow's rectangle.
constexpr int kComboChevron = 10;
constexpr int kComboChevronGap = 6;

// Rounds a combo box's list to the controls' radius. A mask, not a translucent window: it holds on
// desktops without a compositor too.
class RoundedComboPopup final : public QObject {
public:
    // The popup becomes the parent, so Qt deletes this filter along with it and the creator need
    // not keep a pointer.
    explicit RoundedComboPopup(QWidget* popup) : QObject(popup) { popup->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The mask is cut to one size, so it has to be made again on each resize, and on show for
        // a popup sized before the filter was installed.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* popup = static_cast<QWidget*>(watched);
            QPainterPath outline;
            outline.addRoundedRect(QRectF(popup->rect()), kControlRadius, kControlRadius);
            popup->setMask(QRegion(outline.toFillPolygon().toPolygon()));
        }
        // Lets the popup go on to handle the event itself.
        return false;
    }
};

// Closed here means not editable; it says nothing about whether the list is showing. Any other
// option type gives null as well, and the callers then leave the work to the base style.
const QStyleOptionComboBox* closedComboBox(const QStyleOption* option) {
    const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    return box && !box->editable ? box : nullptr;
}

// An empty result hands the question back to the base style, as for the list popup or an editable
// box. In a box 120 wide at x = 0 the chevron starts at 120 - 10 - 10 = 100 and the text field
// runs from 10 for 100 - 6 - 10 = 84, ending 6 before the chevron.
std::optional<QRect> comboBoxRect(const QStyleOptionComplex* option, QStyle::SubControl subControl) {
    if (!closedComboBox(option)) return std::nullopt;
    const QRect bounds = option->rect;
    const int arrowLeft = bounds.x() + bounds.width() - kComboPadding - kComboChevron;
    QRect result;
    switch (subControl) {
        case QStyle::SC_ComboBoxFrame:
            result = bounds;
            break;
        case QStyle::SC_ComboBoxEditField:
            result = QRect(bounds.x() + kComboPadding, bounds.y(),
                           arrowLeft - kComboChevronGap - bounds.x() - kComboPadding, bounds.height());
            break;
        case QStyle::SC_ComboBoxArrow:
            result = QRect(arrowLeft, bounds.y(), kComboChevron, bounds.height());
            break;
        default:
            return std::nullopt;
    }
    // The rectangles above are worked out for left-to-right text; this mirrors them within the box
    // for right-to-left layouts.
    return QStyle::visualRect(option->direction, bounds, result);
}

// A button's or closed combo box's body: the outline at 3:1 against the window; focus thickens it
// in the text colour.
void paintControlFrame(QPainter* painter, const QRectF& frame, const ThemeAppearance& appearance, bool pressed,
                       bool hovered, bool focused) {
    const auto c = [&](ThemeColor role) { return Theme::color(role, appearance); };
    painter->setPen(Qt::NoPen);
    painter->setBrush(c(pressed   ? ThemeColor::pressedBackground
                        : hovered ? ThemeColor::hoverBackground
                                  : ThemeColor::controlBackground));
    painter->drawRoundedRect(frame, kControlRadius, kControlRadius);
    // Both strokes lie inside the frame, so a control taking focus keeps its size and its
    // neighbours do not move.
    if (focused) {
        strokeRounded(painter, frame, c(ThemeColor::primaryText), 2, kControlRadius);
    } else {
        strokeRounded(painter, frame, c(ThemeColor::controlBorder), 1, kControlRadius);
    }
}

// Returns false before touching the painter if the box is not one it draws, so the caller can
// still pass it to the base style. The current text is not drawn here: QComboBox draws its label
// as a separate control element.
bool drawComboBox(const QStyleOptionComplex* option, QPainter* painter) {
    const auto* box = closedComboBox(option);
    if (!box) return false;
    const ThemeAppearance appearance = ThemeControlStyle::appearanceOf(option->palette);
    const auto c = [&](ThemeColor role) { return Theme::color(role, appearance); };
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool focused = (option->state & QStyle::State_HasFocus) && enabled;
    const bool hovered = (option->state & QStyle::State_MouseOver) && enabled;
    // Qt sets State_On while the list is showing, so an open box keeps the pressed fill.
    const bool open = option->state & QStyle::State_On;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled) painter->setOpacity(0.45);
    paintControlFrame(painter, QRectF(option->rect), appearance, open, hovered, focused);
    const QRect arrow = comboBoxRect(option, QStyle::SC_ComboBoxArrow).value_or(QRect());
    // Rendered at the painter's own scale, so the symbol stays sharp on high-density screens.
    const QPixmap chevron = SymbolIcon::pixmap("chevron.up.chevron.down", kComboChevron, c(ThemeColor::primaryText),
                                               SymbolIcon::scaleOf(*painter));
    painter->drawPixmap(QPointF(arrow.x(), arrow.y() + (arrow.height() - kComboChevron) / 2.0), chevron);
    painter->restore();
    return true;
}

// The counterpart of comboBoxRect(). Contents of 62 by 16 give 62 + 2 + 20 + 6 + 10 = 100 by 28,
// and in a box 100 wide that function returns a text field of 64, the text plus its two points.
// Changing a constant or a term in one means checking the other.
std::optional<QSize> comboBoxSize(const QStyleOption* option, const QSize& contents) {
    if (!closedComboBox(option)) return std::nullopt;
    // Two more than the text: the label is drawn a point in from each end of its field.
    return QSize(contents.width() + 2 + 2 * kComboPadding + kComboChevronGap + kComboChevron,
                 qMax(kButtonHeight, contents.height() + 10));
}

void polishComboBoxPopup(QWidget* widget) {
    if (qobject_cast<QComboBox*>(widget)) widget->setAttribute(Qt::WA_Hover);
    // The list a combo box opens lives in a private container window.
    static const char* const kRounded = "tallimoRoundedPopup";
    // A widget can be polished more than once, for instance after a style change. The property
    // marks the container as done, so filters do not pile up on it. The class is private to Qt,
    // hence the test by name.
    if (widget->isWindow() && widget->inherits("QComboBoxPrivateContainer") && !widget->property(kRounded).toBool()) {
        widget->setProperty(kRounded, true);
        new RoundedComboPopup(widget);
    }
}

// A push button's icon and title, a clear gap apart: the base style set them 4 apart (which the
// button's size hint counts), and a symbol that fills its square then touched the first letter.
constexpr int kBaseButtonIconGap = 4;
constexpr int kButtonIconGap = 8;

const QStyleOptionButton* iconAndTitle(const QStyleOption* option) {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    return button && !button->icon.isNull() && !button->text.isEmpty() ? button : nullptr;
}

// Returns false, with nothing drawn, unless the button has both an icon and a title; drawControl
// then goes on to its branch for plain labels.
bool drawIconButtonLabel(const QStyle& style, const QStyleOption* option, QPainter* painter, const QWidget* widget) {
    const auto* button = iconAndTitle(option);
    if (!button) return false;
    const bool enabled = button->state & QStyle::State_Enabled;
    const QRect area = button->rect;
    const QSize iconSize = button->iconSize;
    // Both mnemonic flags take the & out of the title; the second one also leaves out the
    // underline when the style hint does not ask for it.
    const int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic |
                          (style.styleHint(QStyle::SH_UnderlineShortcut, button, widget) ? 0 : Qt::TextHideMnemonic);
    const int textWidth = button->fontMetrics.boundingRect(area, textFlags, button->text).width();
    // Centres icon, gap and title as one group. In an area 100 wide, a 16 icon and a 40 title
    // leave (100 - 16 - 8 - 40) / 2 = 18 on the left. A group too wide for the area starts at its
    // left edge, so the icon stays in view and the title runs short at the end.
    const int left = area.x() + std::max(0, (area.width() - iconSize.width() - kButtonIconGap - textWidth) / 2);
    const QRect iconRect(left, area.y() + (area.height() - iconSize.height()) / 2, iconSize.width(), iconSize.height());
    // QRect::right() is the last column inside the rectangle, hence the + 1. With the icon at 18
    // to 33 the title starts at 42 and takes the rest of the area.
    const QRect textRect(iconRect.right() + 1 + kButtonIconGap, area.y(),
                         area.right() - iconRect.right() - kButtonIconGap, area.height());
    const QPixmap pixmap =
        button->icon.pixmap(iconSize, SymbolIcon::scaleOf(*painter), enabled ? QIcon::Normal : QIcon::Disabled,
                            button->state & QStyle::State_On ? QIcon::On : QIcon::Off);
    // Icon and title are each mirrored within the area, so right-to-left layouts put the icon to
    // the right of its title.
    style.drawItemPixmap(painter, QStyle::visualRect(button->direction, area, iconRect), Qt::AlignCenter, pixmap);
    // The title in the text colour on every fill, as for buttons without an icon.
    style.drawItemText(painter, QStyle::visualRect(button->direction, area, textRect), textFlags, button->palette,
                       enabled, button->text, QPalette::WindowText);
    return true;
}

// The contents size already counts the base gap of 4, so only the other 4 are added. Without this
// the wider gap would be taken from the title's room.
int iconButtonExtraWidth(const QStyleOption* option) {
    return iconAndTitle(option) ? kButtonIconGap - kBaseButtonIconGap : 0;
}

}  // namespace

// QProxyStyle takes ownership of the base style.
ThemeControlStyle::ThemeControlStyle(QStyle* base) : QProxyStyle(base) {}

// A window colour with a lightness of 127 or less counts as dark, 128 or more as light. The
// application's palette therefore has to change along with the theme, or stock widgets would take
// their colours from the other side.
ThemeAppearance ThemeControlStyle::appearanceOf(const QPalette& palette) {
    return ThemeAppearance{palette.color(QPalette::Window).lightness() < 128, false};
}

// A case that returns replaces the base style's drawing, even if it draws nothing; one that breaks
// falls through to the base call at the end.
void ThemeControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    const ThemeAppearance appearance = appearanceOf(option->palette);
    const auto c = [&](ThemeColor role) { return Theme::color(role, appearance); };
    const bool enabled = option->state & State_Enabled;
    const bool focused = (option->state & State_HasFocus) && enabled;
    switch (element) {
        case PE_PanelButtonCommand: {
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            // Flat buttons keep the base style's panel; sizeFromContents makes the same exception
            // for them.
            if (button && (button->features & QStyleOptionButton::Flat)) break;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            if (!enabled) painter->setOpacity(0.45);
            // State_On covers checkable buttons that are checked: they keep the pressed fill after
            // release.
            const bool pressed = option->state & (State_Sunken | State_On);
            const bool hovered = (option->state & State_MouseOver) && enabled;
            paintControlFrame(painter, QRectF(option->rect), appearance, pressed, hovered, focused);
            painter->restore();
            return;
        }
        // The default button gets no extra frame and looks like the ones beside it.
        case PE_FrameDefaultButton:
            return;
        case PE_PanelLineEdit: {
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            // A line width of 0 marks a field without a frame, such as one set into another
            // control. subElementRect makes the same test, so the text is inset just where this
            // outline is drawn.
            if (!frame || frame->lineWidth <= 0) break;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            if (!enabled) painter->setOpacity(0.6);
            const QRectF bounds = QRectF(option->rect);
            painter->setPen(Qt::NoPen);
            painter->setBrush(option->palette.color(QPalette::Base));
            painter->drawRoundedRect(bounds, kControlRadius, kControlRadius);
            if (focused) {
                strokeRounded(painter, bounds, c(ThemeColor::primaryText), 2, kControlRadius);
            } else {
                strokeRounded(painter, bounds, c(ThemeColor::controlBorder), 1, kControlRadius);
            }
            painter->restore();
            return;
        }
        // PE_PanelLineEdit has drawn the outline already; the base style's frame would lie on top
        // of it.
        case PE_FrameLineEdit:
            return;
        case PE_IndicatorCheckBox: {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            if (!enabled) painter->setOpacity(0.45);
            const QRectF box = QRectF(option->rect);
            const bool on = option->state & State_On;
            const bool partial = option->state & State_NoChange;
            painter->setPen(Qt::NoPen);
            // Checked and partly checked boxes are filled with the accent and need no outline; an
            // empty one takes the field colour and gets its outline two lines below.
            painter->setBrush(on || partial ? c(ThemeColor::accent) : option->palette.color(QPalette::Base));
            painter->drawRoundedRect(box, 4, 4);
            if (!on && !partial) strokeRounded(painter, box, c(ThemeColor::controlBorder), 1.5, 4);
            const QColor mark = c(ThemeColor::accentForeground);
            painter->setPen(QPen(mark, 1.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            if (on) {
                QPainterPath tick;
                // The points are fractions of the box, so the tick scales with the indicator. In a
                // box of 16 they fall at about (4, 8.3), (6.9, 11.2) and (12.2, 5.1).
                tick.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
                tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
                painter->drawPath(tick);
            } else if (partial) {
                painter->drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                                  QPointF(box.right() - box.width() * 0.28, box.center().y()));
            }
            if (focused) FocusRing::stroke(*painter, box.adjusted(-2, -2, 2, 2), FocusRing::color(appearance), 5.5);
            painter->restore();
            return;
        }
        case PE_FrameFocusRect: {
            // Push buttons, fields and check boxes show focus in their own outline; everything else
            // (tool buttons, lists, flat buttons) gets a ring in the text colour.
            const auto* push = qobject_cast<const QPushButton*>(widget);
            if ((push && !push->isFlat()) || qobject_cast<const QLineEdit*>(widget) ||
                (widget && widget->inherits("QCheckBox"))) {
                return;
            }
            // Only once the keyboard moved the focus, as desktop styles do: a panel opened with the
            // mouse shows no ring on its first control. The ring goes round the whole control, not
            // the tight text rectangle, so it never cuts the label's first letter.
            if (!(option->state & State_KeyboardFocusChange)) return;
            // A list's current row is ringed round the row, anything else round its whole box.
            const bool row =
                widget && widget->parentWidget() && qobject_cast<const QAbstractItemView*>(widget->parentWidget());
            // Item views may pass themselves or their viewport as the widget, so both count. The
            // ring then follows option->rect, the row. It does so without a widget too, as there
            // is no box to take.
            const bool view = qobject_cast<const QAbstractItemView*>(widget) != nullptr || row;
            FocusRing::stroke(*painter, widget && !view ? QRectF(widget->rect()) : QRectF(option->rect),
                              FocusRing::color(appearance), kControlRadius);
            return;
        }
        default:
            break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeControlStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (element == CE_ToolButtonLabel) {
        // A tool button showing its text draws it inside the room it keeps for the focus ring.
        const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        if (tool && tool->toolButtonStyle != Qt::ToolButtonIconOnly && !tool->text.isEmpty()) {
            // The option is const and belongs to the caller, so the narrower rectangle goes into a
            // copy. sizeFromContents adds the same room at both ends, which leaves the label the
            // width it was measured for.
            QStyleOptionToolButton copy(*tool);
            copy.rect.adjust(FocusRing::kRoom, 0, -FocusRing::kRoom, 0);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    // Has to be tried before the branch below, which would accept the same option and let the base
    // style draw icon and title with its narrower gap.
    if (element == CE_PushButtonLabel && drawIconButtonLabel(*this, option, painter, widget)) return;
    if (element == CE_PushButtonLabel) {
        // The label in the text colour on every fill (the base style may pick the highlight colour).
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton copy(*button);
            copy.palette.setColor(QPalette::ButtonText, copy.palette.color(QPalette::WindowText));
            // Focus shows in the button's frame, so the base style is given no cue to mark it
            // again in the label.
            copy.state &= ~State_HasFocus;
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QRect ThemeControlStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl subControl, const QWidget* widget) const {
    if (control == CC_ComboBox) {
        // When there is no answer, control goes on to the next test, which passes every combo box
        // to the base style.
        if (const auto rect = comboBoxRect(option, subControl)) return *rect;
    }
    if (control != CC_ScrollBar || !isScrollBar(option)) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    // No arrow buttons: the groove is the whole bar and the slider moves along all of it.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    const QRect bounds = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? bounds.width() : bounds.height();
    // Widened before subtracting, because the distance between two int limits may not fit in an
    // int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int sliderLength = length;
    if (range > 0) {
        const qint64 page = qMax(1, bar->pageStep);
        // The slider takes the share of the bar that one page has in the whole: with length 300,
        // range 900 and page 100 it is 300 * 100 / 1000 = 30. With nothing to scroll this step is
        // skipped and the slider fills the bar.
        sliderLength = static_cast<int>(qint64(length) * page / (range + page));
        // Long contents would make the slider too small to grab: a range of 2900 gives 10, raised
        // to the minimum of 28. The qMin keeps the lower bound from passing the upper one on a bar
        // shorter than that. Asking proxy() lets a style wrapped round this one change the
        // minimum.
        sliderLength =
            qBound(qMin(length, proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, widget)), sliderLength, length);
    }
    // The span passed on is the track less the slider, so at the last position the slider's end
    // meets the bar's end: 300 and 30 give starts from 0 to 270.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - sliderLength,
                                              bar->upsideDown);
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(bounds.left() + from, bounds.top(), size, bounds.height())
                          : QRect(bounds.left(), bounds.top() + from, bounds.width(), size);
    };
    QRect result;
    switch (subControl) {
        case SC_ScrollBarGroove:
            result = bounds;
            break;
        case SC_ScrollBarSlider:
            result = along(start, sliderLength);
            break;
        case SC_ScrollBarSubPage:
            result = along(0, start);
            break;
        case SC_ScrollBarAddPage:
            // Slider and page areas together cover the bar without a gap, so a click on the groove
            // falls in one of them.
            result = along(start + sliderLength, length - start - sliderLength);
            break;
        // Arrow buttons and the other parts get an empty rectangle, so the mouse cannot hit them.
        default:
            return {};
    }
    return visualRect(bar->direction, bounds, result);
}

void ThemeControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                           const QWidget* widget) const {
    if (control == CC_ComboBox && drawComboBox(option, painter)) return;
    if (control != CC_ScrollBar || !isScrollBar(option)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (bar->maximum <= bar->minimum) return;  // nothing to scroll: nothing to show
    const ThemeAppearance appearance = appearanceOf(option->palette);
    // Stronger under the cursor, and while the slider is the active part, which keeps it strong
    // when a drag leaves the bar.
    const bool active = (option->state & State_MouseOver) || (bar->activeSubControls & SC_ScrollBarSlider);
    // Starts from the rectangle that mouse hits are tested against and slims it for drawing alone:
    // on a bar 10 across the capsule is 5 wide, while the full 10 still takes the mouse.
    QRectF slider = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget));
    slider = bar->orientation == Qt::Horizontal ? slider.adjusted(1, 2.5, -1, -2.5) : slider.adjusted(2.5, 1, -2.5, -1);
    // A slim capsule in the secondary text colour, strong enough to find (3:1 on the window).
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(
        StatusColors::withOpacity(Theme::color(ThemeColor::secondaryText, appearance), active ? 0.95 : 0.75));
    // Half the shorter side gives round ends in both orientations.
    const double radius = std::min(slider.width(), slider.height()) / 2;
    painter->drawRoundedRect(slider, radius, radius);
    painter->restore();
}

QRect ThemeControlStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    QRect rect = QProxyStyle::subElementRect(element, option, widget);
    // Room between a field's frame and its text (or password dots).
    if (element == SE_LineEditContents) {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        // Replaces the base rectangle instead of narrowing it, so the base style's own margins are
        // not added to this padding.
        if (frame && frame->lineWidth > 0) rect = option->rect.adjusted(kFieldPadding, 2, -kFieldPadding, -2);
    }
    return rect;
}

QSize ThemeControlStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const {
    if (type == CT_ComboBox) {
        if (const auto box = comboBoxSize(option, size)) return *box;
    }
    switch (type) {
        case CT_PushButton: {
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            // The base style sizes flat buttons, but their labels still come from
            // drawIconButtonLabel(), so the wider gap has to be counted here too.
            if (button && (button->features & QStyleOptionButton::Flat)) {
                return QProxyStyle::sizeFromContents(type, option, size + QSize(iconButtonExtraWidth(option), 0),
                                                     widget);
            }
            // A title of 50 by 16 gives 50 + 28 = 78 by 28; contents of the same size made of icon
            // and title give 82.
            return QSize(size.width() + 2 * kButtonPadding + iconButtonExtraWidth(option),
                         qMax(kButtonHeight, size.height() + 10));
        }
        case CT_LineEdit:
            return QSize(size.width() + 2 * kFieldPadding, qMax(kFieldHeight, size.height() + 10));
        case CT_ToolButton: {
            // A tool button showing its text keeps room round it for the focus ring.
            const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
            const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
            if (!tool || tool->toolButtonStyle == Qt::ToolButtonIconOnly || tool->text.isEmpty()) return base;
            // The sideways room is what drawControl takes off again before it draws the label.
            return base + QSize(2 * FocusRing::kRoom, 2);
        }
        default:
            break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int ThemeControlStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return kScrollBarExtent;
        // The lower bound that subControlRect puts on the slider's length.
        case PM_ScrollBarSliderMin:
            return 28;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return 16;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ThemeControlStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    // Turns off the menu that Qt would open on a right click on a scroll bar.
    if (hint == SH_ScrollBar_ContextMenu) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// The base style goes first, so that the attributes set here have the last word. The scroll area
// test compares the exact class: a qobject_cast would also take the Tab stop from subclasses that
// handle keys themselves.
void ThemeControlStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Hover looks need hover events.
    if (qobject_cast<QPushButton*>(widget) || qobject_cast<QScrollBar*>(widget)) widget->setAttribute(Qt::WA_Hover);
    // A scroll area of controls is no Tab stop of its own (a stop with no name and no ring): the
    // controls inside are, and the focus reaching one scrolls it into view.
    if (widget->metaObject() == &QScrollArea::staticMetaObject) widget->setFocusPolicy(Qt::NoFocus);
    // Runs for all widgets but acts just on combo boxes and on the container of their list, which
    // arrives here as a widget of its own.
    polishComboBoxPopup(widget);
}

void ThemeControlStyle::unpolish(QWidget* widget) { QProxyStyle::unpolish(widget); }

}  // namespace tallimo
