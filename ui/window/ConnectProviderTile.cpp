/*
 * Paints one service as a button the user can choose: fill and border, focus ring, icon, shortened
 * name and, while chosen, a checkmark. The chosen state is held in selected_, which only
 * setSelected changes; a click by itself leaves it alone, so the owner has to react to the click.
 * Colours are looked up again at every paint, so a change of appearance needs no more than a
 * repaint. sizeHint and paintEvent build on the same constants and must stay in step.
 */
#include "ui/window/ConnectProviderTile.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

#include "ui/components/BrandIcons.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

namespace {

QFont nameFont(bool selected) { return Fonts::system(12, selected ? QFont::DemiBold : QFont::Normal); }

}  // namespace

ConnectProviderTile::ConnectProviderTile(const ViewEnvironment& environment, UsageProvider provider, QWidget* parent)
    : QAbstractButton(parent), environment_(environment), provider_(provider) {
    const QString name = QString::fromStdString(displayName(provider));
    setText(name);
    setAccessibleName(name);
    // The raw value is handed over with its length, so it need not end in a null character.
    setObjectName(QStringLiteral("tile-") + QString::fromUtf8(rawValue(provider).data(), rawValue(provider).size()));
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (environment_.appearance) {
        // QWidget::update has several overloads; qOverload picks the one without arguments.
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

void ConnectProviderTile::setSelected(bool selected) {
    // An unchanged value sends no accessibility event and causes no repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    // Assistive technology hears the selected state as a checked one.
    QAccessible::State state;
    // The flag names the state that changed, not its new value, so it is set on deselection too.
    state.checked = true;
    QAccessibleStateChangeEvent event(this, state);
    QAccessible::updateAccessibility(&event);
    update();
}

QSize ConnectProviderTile::sizeHint() const {
    // Measured in the heavier font whatever the state, so choosing a tile does not move the grid.
    const QFontMetrics metrics(nameFont(true));
    // A name 40 pixels wide gives 40 + 24 = 64; one of 20 gives 26 + 24 = 50.
    const int width = std::max(kIconSize, metrics.horizontalAdvance(text())) + 24;
    return {width, kVerticalPadding * 2 + kIconSize + kSpacing + metrics.height()};
}

// The width may shrink far below the name's, since paintEvent elides the text; the height may not.
QSize ConnectProviderTile::minimumSizeHint() const { return {10, sizeHint().height()}; }

QColor ConnectProviderTile::fillColor(ThemeAppearance appearance, bool pressed, bool selected) {
    if (pressed) return Theme::color(ThemeColor::pressedBackground, appearance);
    if (selected) return Theme::color(ThemeColor::controlBackground, appearance);
    return Theme::color(ThemeColor::windowBackground, appearance);
}

void ConnectProviderTile::paintEvent(QPaintEvent*) {
    const ThemeAppearance appearance = environment_.theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);

    const double borderWidth = selected_ ? 2 : 1;
    // A pen draws centred on its path, so the path is inset by half the border: a width of 2
    // insets by 1 and the stroke covers pixels 0 to 2.
    const QRectF tile = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(tile, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fillColor(appearance, isDown(), selected_));
    const QColor primary = Theme::color(ThemeColor::primaryText, appearance);
    painter.setPen(QPen(selected_ ? primary : Theme::color(ThemeColor::controlBorder, appearance), borderWidth));
    painter.drawPath(shape);
    // The shared ring round the tile; a chosen tile's border already has the ring's colour, so its
    // ring goes just inside that border.
    const double ringInset = selected_ ? borderWidth : 0;
    FocusRing::paint(painter, *this, QRectF(rect()).adjusted(ringInset, ringInset, -ringInset, -ringInset),
                     kCornerRadius - ringInset, appearance);

    const QFont font = nameFont(selected_);
    const QFontMetrics metrics(font);
    const double contentHeight = kIconSize + kSpacing + metrics.height();
    const double top = (height() - contentHeight) / 2;
    const QRectF icon((width() - kIconSize) / 2.0, top, kIconSize, kIconSize);
    ProviderIcon::paint(painter, icon, provider_, appearance);
    painter.setFont(font);
    painter.setPen(primary);
    // Clear of the border and of a ring inside it.
    constexpr double kNameInset = 2 + FocusRing::kRoom;
    const QRectF nameRect(kNameInset, top + kIconSize + kSpacing, width() - 2 * kNameInset, metrics.height());
    painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(text(), Qt::ElideRight, static_cast<int>(nameRect.width())));

    if (selected_) {
        const int size = 12;
        const QPixmap check = SymbolIcon::pixmap("checkmark.circle.fill", size, primary, SymbolIcon::scaleOf(painter));
        // On a tile 100 wide the checkmark starts at 100 - 6 - 12 = 82.
        if (!check.isNull()) painter.drawPixmap(QPointF(width() - 6 - size, 6), check);
    }
}

}  // namespace tallimo
