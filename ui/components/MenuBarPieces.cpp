/*
 * Builds the small pieces of a panel: a capsule or round button, an eye that toggles a metric, a
 * plan badge and a count of reset credits with a list on hover. The pieces that paint themselves
 * read their colours at each paint, so a change of appearance needs only a repaint; the credits
 * keep colours in labels and a pixmap and must be refreshed. The metric button hands its state to
 * its eye, which fades between three symbols. The credits own a separate popover window, built
 * when the pointer enters and deleted when it leaves.
 */
#include "ui/components/MenuBarPieces.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "core/app/presentation/MenuBarMetricToggleText.h"
#include "core/app/presentation/ResetCreditTexts.h"
#include "core/platform/Localization.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/StatusColors.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {
namespace {

// The radius is half the shorter side, so an 80 by 28 rectangle gets round ends of radius 14 and a
// square becomes a circle.
QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double radius = qMin(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The widget is the receiver, so Qt drops the connection when the widget dies. Without an
// appearance service nothing is connected and the widget keeps painting with what the environment
// gives it. The empty qOverload picks the update() that takes no arguments.
void followAppearance(QWidget* widget, const ViewEnvironment& environment) {
    if (environment.appearance) {
        QObject::connect(environment.appearance, &AppearanceService::changed, widget, qOverload<>(&QWidget::update));
    }
}

}  // namespace

// --- panel button ---

MenuBarButton::MenuBarButton(const ViewEnvironment& environment, bool circular, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), environment_(environment), selected_(isSelected), circular_(circular) {
    setObjectName(circular_ ? "menuBarIconButton" : "menuBarButton");
    setFont(Fonts::system(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followAppearance(this, environment_);
}

MenuBarButton* MenuBarButton::pill(const ViewEnvironment& environment, const QString& text, bool isSelected,
                                   QWidget* parent) {
    auto* button = new MenuBarButton(environment, false, isSelected, parent);
    button->setText(text);
    return button;
}

MenuBarButton* MenuBarButton::circle(const ViewEnvironment& environment, std::string_view symbol,
                                     const QString& accessibleName, bool isSelected, QWidget* parent) {
    auto* button = new MenuBarButton(environment, true, isSelected, parent);
    button->symbol_ = symbol;
    button->setAccessibleName(accessibleName);
    // Qt reads a tool tip that looks like markup as rich text, so the name is escaped to show its
    // characters as they are.
    button->setToolTip(accessibleName.toHtmlEscaped());
    return button;
}

void MenuBarButton::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QSize MenuBarButton::sizeHint() const {
    if (circular_) return {kSide, kSide};
    const QFontMetrics metrics(font());
    // The width is the text plus the padding on both sides, but never less than the height, so a
    // very short text gives a circle and not an upright capsule.
    return QSize(qMax(kSide, metrics.horizontalAdvance(text()) + 2 * kPillPadding), kSide);
}

// Pressed wins over selected, and selected over the resting state. Reduced transparency swaps each
// role for a general background role: a button both pressed and selected gets pressedBackground
// there, and menuBarButtonPressedBackground otherwise.
ThemeColor MenuBarButton::fillRole(bool pressed, bool selected, bool reduceTransparency) {
    if (pressed) return reduceTransparency ? ThemeColor::pressedBackground : ThemeColor::menuBarButtonPressedBackground;
    if (selected) return reduceTransparency ? ThemeColor::hoverBackground : ThemeColor::menuBarButtonSelectedBackground;
    return reduceTransparency ? ThemeColor::subtleBackground : ThemeColor::menuBarButtonBackground;
}

QColor MenuBarButton::outlineColor(ThemeAppearance appearance, bool selected) {
    return Theme::color(selected ? ThemeColor::primaryText : ThemeColor::controlBorder, appearance);
}

bool MenuBarButton::hitButton(const QPoint& position) const {
    // Clicks in the frame's corners, outside the capsule, do not count.
    return capsule(QRectF(rect())).contains(QPointF(position));
}

void MenuBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity stays on the painter for everything below, so a disabled button fades as a
    // whole: fill, outline and text or symbol.
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const ThemeAppearance appearance = environment_.theme();
    const bool focused = hasFocus() && isEnabled();
    // Focus: a ring in the text colour at the edge, the button drawn inside it with a gap, so the
    // ring reads even where the outline is already dark.
    if (focused) {
        painter.setPen(QPen(Theme::color(ThemeColor::primaryText, appearance), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule(QRectF(rect()).adjusted(1, 1, -1, -1)));
    }
    // The ring takes the outer 2 pixels, so an inset of 4 leaves a gap of 2 between it and the
    // button. The widget's own size does not change with focus, so its neighbours stay where they
    // are.
    const double inset = focused ? 4 : 0;
    const QRectF frame = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QPainterPath shape = capsule(frame);
    painter.fillPath(shape,
                     Theme::color(fillRole(isDown(), selected_, environment_.reducedTransparency()), appearance));
    painter.setPen(QPen(outlineColor(appearance, selected_), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in, the 1-pixel outline lies wholly inside the frame and its straight edges
    // fall on whole pixels instead of blurring over two.
    painter.drawPath(capsule(frame.adjusted(0.5, 0.5, -0.5, -0.5)));

    const QColor ink = Theme::color(ThemeColor::primaryText, appearance);
    if (circular_) {
        const int side = 14;
        const QPixmap symbol = SymbolIcon::pixmap(symbol_, side, ink, SymbolIcon::scaleOf(painter));
        // Centred on the widget and not on the frame, the symbol keeps its place and its 14 pixels
        // when focus shrinks the frame round it.
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), symbol);
    } else {
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(frame.adjusted(kPillPadding, 0, -kPillPadding, 0), Qt::AlignCenter, text());
    }
}

// --- eye ---

std::string_view MenuBarEyeIcon::currentSymbol(bool isSelected, bool isHovered) {
    if (isSelected) return "eye.fill";
    return isHovered ? "eye" : "eye.slash";
}

// One layer is visible and the other two are 0, in the order slashed, open, filled; paintEvent()
// lists its symbols in the same order, so the two must change together. Hovered but not selected
// gives {0, 1, 0}; at rest it is {0.5, 0, 0}, the slashed eye at half strength.
std::array<double, 3> MenuBarEyeIcon::layerOpacities(bool isSelected, bool isHovered) {
    const auto symbol = currentSymbol(isSelected, isHovered);
    return {symbol == "eye.slash" ? 0.5 : 0.0, symbol == "eye" ? 1.0 : 0.0, symbol == "eye.fill" ? 1.0 : 0.0};
}

MenuBarEyeIcon::MenuBarEyeIcon(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), opacities_(layerOpacities(false, false)) {
    setObjectName("eyeIcon");
    setFixedSize(kSide, kSide);
    // The eye lies on top of the metric button; letting the mouse through sends clicks and hover
    // to the button below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve rises steeply and then levels off, so most of the change shows at once. A spline
    // for easing has to end at (1, 1), as this single segment does.
    curve.addCubicBezierSegment(QPointF(0.23, 1), QPointF(0.32, 1), QPointF(1, 1));
    fade_.setEasingCurve(curve);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        const auto target = layerOpacities(selected_, hovered_);
        // Each layer moves in a straight line from where it stood to its target. Halfway from the
        // resting eye to the hovered one, {0.5, 0, 0} and {0, 1, 0} give {0.25, 0.5, 0}: both
        // symbols show for a moment.
        for (std::size_t i = 0; i < 3; ++i) opacities_[i] = from_[i] + (target[i] - from_[i]) * t;
        update();
    });
    followAppearance(this, environment_);
}

void MenuBarEyeIcon::setState(bool isSelected, bool isHovered) {
    // Compared before the fields are overwritten, or there would be no old symbol to compare with.
    // Hover moving on or off a selected eye changes no symbol and starts no fade.
    const bool symbolChanged = currentSymbol(isSelected, isHovered) != currentSymbol(selected_, hovered_);
    selected_ = isSelected;
    hovered_ = isHovered;
    if (!symbolChanged) return;
    fade_.stop();
    // The new fade starts from the opacities now on screen, not from the old state's full values,
    // so an eye caught in mid-fade turns round without a jump.
    from_ = opacities_;
    fade_.setDuration(fadeMilliseconds(environment_.reducedMotion()));
    // Not on screen, nothing to watch: land on the new state at once.
    if (!isVisible()) {
        opacities_ = layerOpacities(selected_, hovered_);
        update();
        return;
    }
    fade_.start();
}

void MenuBarEyeIcon::setDimmed(bool dimmed) {
    dimmed_ = dimmed;
    update();
}

void MenuBarEyeIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeAppearance appearance = environment_.theme();
    const int side = 14;
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    const std::array<std::string_view, 3> symbols = {"eye.slash", "eye", "eye.fill"};
    for (std::size_t i = 0; i < 3; ++i) {
        // A layer that has faded out is skipped, which spares fetching and drawing a pixmap nobody
        // would see.
        if (opacities_[i] <= 0.001) continue;
        const QColor ink = Theme::color(i == 0 ? ThemeColor::secondaryText : ThemeColor::primaryText, appearance);
        // Dimming multiplies the layer's own opacity, so it also holds during a fade: the slashed
        // eye at rest goes from 0.5 to 0.2.
        painter.setOpacity(opacities_[i] * (dimmed_ ? 0.4 : 1.0));
        if (i == 2) {
            // The theme has no filled eye: the open eye on a filled disc reads as "on".
            painter.setPen(Qt::NoPen);
            painter.setBrush(StatusColors::withOpacity(ink, 0.16));
            // Four pixels more on each side make a disc 22 across behind the 14-pixel eye. It is
            // drawn under the layer's opacity, so it fades in and out together with its eye.
            painter.drawEllipse(QRectF(target).adjusted(-4, -4, 4, 4));
        }
        painter.drawPixmap(target, SymbolIcon::pixmap(symbols[i], side, ink, SymbolIcon::scaleOf(painter)));
    }
}

// --- metric toggle ---

MenuBarMetricButton::MenuBarMetricButton(const ViewEnvironment& environment, QString title, bool isSelected,
                                         bool isHovered, bool canToggle, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      environment_(environment),
      title_(std::move(title)),
      selected_(isSelected),
      canToggle_(canToggle),
      action_(std::move(action)),
      eye_(new MenuBarEyeIcon(environment, this)) {
    setObjectName("metricButton");
    setFixedSize(eye_->sizeHint());
    // The button keeps no checked state of its own: a click only runs the action, and the new
    // selection comes back through setState().
    setCheckable(false);
    eye_->setState(isSelected, isHovered);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The action may be empty, and calling an empty std::function throws.
        if (canToggle_ && action_) action_();
    });
    // Enabling, dimming and the texts are all set in setState(). The eye already has this state,
    // so the second call starts no fade.
    setState(isSelected, isHovered, canToggle);
}

void MenuBarMetricButton::paintEvent(QPaintEvent*) {
    // The eye paints itself; the ring goes round its disc, clear of it.
    constexpr double kRing = 30;
    QPainter painter(this);
    FocusRing::paint(painter, *this, QRectF((width() - kRing) / 2, (height() - kRing) / 2, kRing, kRing), kRing / 2,
                     environment_.theme());
}

// The fields are stored first because refreshTexts() reads them. A button that cannot toggle is
// disabled, which stops its clicks, and its eye is dimmed to show it.
void MenuBarMetricButton::setState(bool isSelected, bool isHovered, bool canToggle) {
    selected_ = isSelected;
    canToggle_ = canToggle;
    eye_->setState(isSelected, isHovered);
    setEnabled(canToggle);
    eye_->setDimmed(!canToggle);
    refreshTexts();
    update();
}

// The name, tool tip and description all depend on the selection, so they are made again at every
// change of state; a screen reader would otherwise announce the old one.
void MenuBarMetricButton::refreshTexts() {
    const std::string title = title_.toStdString();
    setAccessibleName(qs(menuBarMetricToggleLabel(title, selected_, environment_.locale)));
    setToolTip(qs(menuBarMetricToggleHelp(title, selected_, canToggle_, environment_.locale)).toHtmlEscaped());
    setAccessibleDescription(qs(localized(selected_ ? "Selected" : "Not selected", environment_.locale)));
}

// --- plan badge ---

QFont PlanBadge::badgeFont() {
    QFont font = Fonts::system(9, QFont::DemiBold);
    // The extra spacing belongs to the font, so the width measured in sizeHint() already includes
    // it.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

PlanBadge::PlanBadge(const ViewEnvironment& environment, QString title, QWidget* parent)
    : QWidget(parent), environment_(environment), title_(std::move(title)) {
    setObjectName("planBadge");
    setFont(badgeFont());
    // Keeps its width; the account name beside it is the one that gives way.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(qs(localized("Plan", environment_.locale)));
    // The accessible name stays "Plan" and the title is the description, so setTitle() has to
    // renew only the description.
    setAccessibleDescription(title_);
    followAppearance(this, environment_);
}

void PlanBadge::setTitle(QString title) {
    title_ = std::move(title);
    setAccessibleDescription(title_);
    // The size policy is fixed, so the width follows sizeHint(); without this call the layout
    // would keep the room of the old title.
    updateGeometry();
    update();
}

QSize PlanBadge::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The 12 and the 4 are the margins of paintEvent(), 6 on each side and 2 above and below, and
    // must change with them. Rounding up keeps the last letter whole: a text 30.2 wide gives 42.2
    // and so 43.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(title_) + 12)),
                 static_cast<int>(std::ceil(metrics.height() + 4)));
}

void PlanBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeAppearance appearance = environment_.theme();
    painter.fillPath(capsule(QRectF(rect())),
                     StatusColors::withOpacity(Theme::color(ThemeColor::primaryText, appearance), 0.08));
    painter.setPen(Theme::color(ThemeColor::secondaryText, appearance));
    painter.setFont(font());
    painter.drawText(QRectF(rect()).adjusted(6, 2, -6, -2), Qt::AlignCenter | Qt::TextSingleLine, title_);
}

// --- reset credits ---

MenuBarResetCredits::MenuBarResetCredits(const ViewEnvironment& environment, ConnectionUsageSnapshot snapshot,
                                         QWidget* parent)
    : QWidget(parent), environment_(environment), snapshot_(std::move(snapshot)) {
    setObjectName("resetCredits");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    icon_ = new QLabel(this);
    icon_->setObjectName("resetCreditsIcon");
    auto* texts = new QHBoxLayout;
    texts->setSpacing(5);
    const QFont font = Fonts::monospacedDigits(Fonts::system(11, QFont::Medium));
    count_ = new QLabel(this);
    count_->setObjectName("resetCreditsCount");
    expiry_ = new QLabel(this);
    expiry_->setObjectName("resetCreditsExpiry");
    for (QLabel* label : {count_, expiry_}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        texts->addWidget(label);
    }
    row->addWidget(icon_);
    row->addLayout(texts);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(qs(localized("Reset credits", environment_.locale)));
    if (environment_.appearance) {
        // A repaint would not do here: the icon's pixmap and the labels' palettes hold the old
        // colours until refresh() sets them again.
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { refresh(); });
    }
    refresh();
}

// The popover is a window without a parent, so Qt does not delete it with this widget.
MenuBarResetCredits::~MenuBarResetCredits() { delete popover_; }

void MenuBarResetCredits::setSnapshot(ConnectionUsageSnapshot snapshot) {
    snapshot_ = std::move(snapshot);
    refresh();
    // The labels of an open popover were made from the old snapshot, so the whole window is built
    // again.
    if (popover_) rebuildPopover();
}

QString MenuBarResetCredits::countText() const { return count_->text(); }
QString MenuBarResetCredits::expiryText() const { return expiry_->text(); }

void MenuBarResetCredits::refresh() {
    const ThemeAppearance appearance = environment_.theme();
    const QColor secondary = Theme::color(ThemeColor::secondaryText, appearance);
    icon_->setPixmap(SymbolIcon::pixmap("arrow.counterclockwise", 11, secondary, devicePixelRatioF()));
    // The badge's figures read in the language of its name ("Reset credits"), as the reset time
    // beside it does: "2 Dec 28" beside "Reset at 2h 0m", never "2 28. Dez.".
    const std::string figures = textLocale("Reset credits", environment_.locale);
    count_->setText(qs(resetCreditCountText(snapshot_.resetCredits, figures)));
    const auto expiry = resetCreditEarliestExpiryText(snapshot_.availableResetCredits, figures, environment_.timeZone);
    expiry_->setText(expiry ? qs(*expiry) : QString());
    // Hidden, the label takes neither width nor spacing in the row; its text is emptied too, so
    // expiryText() does not return an old date.
    expiry_->setVisible(expiry.has_value());
    setTextColor(count_, secondary);
    setTextColor(expiry_, secondary);
    setAccessibleDescription(count_->text());
    // The texts may have become wider or narrower, so the widget takes its new size at once, also
    // where no layout manages it.
    adjustSize();
}

void MenuBarResetCredits::enterEvent(QEnterEvent* event) {
    setShowsDates(true);
    QWidget::enterEvent(event);
}

void MenuBarResetCredits::leaveEvent(QEvent* event) {
    setShowsDates(false);
    QWidget::leaveEvent(event);
}

// Opens or closes the list of credits. Opening always builds a new window, so the list shows the
// present snapshot and look.
void MenuBarResetCredits::setShowsDates(bool shows) {
    // A count without listed credits never opens the list.
    showsDates_ = shows && !snapshot_.availableResetCredits.empty();
    if (!showsDates_) {
        delete popover_;
        // Cleared after the delete, because rebuildPopover() and the destructor delete this
        // pointer again, and deleting null does nothing.
        popover_ = nullptr;
        return;
    }
    rebuildPopover();
}

// Builds the list from its arguments alone, so it can stand in any parent, which then owns it. The
// colours are fixed when it is built; after a change of appearance a new list has to be made.
QWidget* MenuBarResetCredits::makeList(const ViewEnvironment& environment, const std::vector<ResetCredit>& credits,
                                       QWidget* parent) {
    auto* list = new QWidget(parent);
    list->setObjectName("resetCreditsList");
    const ThemeAppearance appearance = environment.theme();
    QPalette palette = list->palette();
    palette.setColor(QPalette::Window, Theme::color(ThemeColor::cardBackground, appearance));
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::primaryText, appearance));
    list->setPalette(palette);
    // A plain child widget does not paint its background by itself; this makes it fill with the
    // palette's Window colour.
    list->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* heading = new QLabel(qs(localized("Reset credits", environment.locale)), list);
    heading->setObjectName("heading");
    heading->setFont(Fonts::headline());
    column->addWidget(heading);
    for (const auto& line : resetCreditLines(credits, environment.locale, environment.timeZone)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* label = new QLabel(qs(line.label), list);
        auto* expiry = new QLabel(qs(line.expiry), list);
        label->setObjectName("creditLabel");
        expiry->setObjectName("creditExpiry");
        for (QLabel* text : {label, expiry}) {
            text->setTextFormat(Qt::PlainText);  // titles come from the service
            text->setFont(Fonts::caption());
        }
        expiry->setPalette(palette);
        // A copy of the list's palette with only the text colour changed, so the expiry reads
        // quieter than its label while the background stays the same.
        QPalette secondary = palette;
        secondary.setColor(QPalette::WindowText, Theme::color(ThemeColor::secondaryText, appearance));
        expiry->setPalette(secondary);
        row->addWidget(label);
        // The stretch takes the spare width, so the expiry texts line up at the right edge however
        // long the labels are.
        row->addStretch(1);
        row->addWidget(expiry);
        column->addLayout(row);
    }
    return list;
}

void MenuBarResetCredits::rebuildPopover() {
    // The old window goes first, so there is never more than one; on the first opening there is
    // none to delete.
    delete popover_;
    // A tool-tip window: it never takes focus from the panel and closes with the pointer.
    popover_ = new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    popover_->setObjectName("resetCreditsPopover");
    const ThemeAppearance appearance = environment_.theme();
    QPalette palette = popover_->palette();
    palette.setColor(QPalette::Window, Theme::color(ThemeColor::cardBackground, appearance));
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::primaryText, appearance));
    popover_->setPalette(palette);
    popover_->setAutoFillBackground(true);
    auto* frameLayout = new QVBoxLayout(popover_);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(makeList(environment_, snapshot_.availableResetCredits, popover_));
    // The window takes the size of its content before it is placed, so that the placing works with
    // the final size.
    popover_->adjustSize();
    ScreenFit::keepBeside(popover_, this, Qt::AlignHCenter, 4);
    // A new snapshot can arrive while the credits are hidden; the window is then rebuilt but not
    // shown, so no list floats without its badge.
    if (isVisible()) popover_->show();
}

}  // namespace tallimo
