/*
 * Paints a clickable settings row on top of QAbstractButton, which supplies the click, keyboard
 * and pressed handling. The constructor fixes text, font and size policy; paintEvent then reads
 * the current state and theme colours afresh at every repaint. Enter and leave events only flip
 * the hover flag and ask for a repaint, as an appearance change does.
 */
#include "ui/window/settings/SettingsLinkRow.h"

#include <QPainter>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

SettingsLinkRow::SettingsLinkRow(const ViewEnvironment& environment, const char* title, std::string systemImage,
                                 std::string accessory, QWidget* parent)
    : QAbstractButton(parent),
      environment_(environment),
      systemImage_(std::move(systemImage)),
      accessory_(std::move(accessory)) {
    setText(QString::fromStdString(localized(title)));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::body());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The environment is held by reference and must outlive the row; without an appearance service
    // the row simply gets no repaint on theme changes.
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

QSize SettingsLinkRow::sizeHint() const { return {240, 42}; }

void SettingsLinkRow::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void SettingsLinkRow::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void SettingsLinkRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    // Pressed wins over hover, and a disabled row gets no hover fill even while hovered_ is set.
    if (isDown())
        painter.fillRect(rect(), environment_.color(ThemeColor::pressedBackground));
    else if (hovered_ && isEnabled())
        painter.fillRect(rect(), environment_.color(ThemeColor::hoverBackground));
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    const qreal ratio = SymbolIcon::scaleOf(painter);
    const int iconSize = 16;
    const QPixmap icon = SymbolIcon::pixmap(systemImage_, iconSize, secondary, ratio);
    const int middle = height() / 2;
    if (!icon.isNull()) painter.drawPixmap(16, middle - iconSize / 2, icon);
    painter.setPen(environment_.color(ThemeColor::primaryText));
    painter.setFont(font());
    // The text starts at 42 and stops 10 short of the accessory: in a row 240 wide it ends at 202
    // and the accessory starts at 212.
    painter.drawText(QRect(16 + iconSize + 10, 0, width() - 80, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    const int accessorySize = 12;
    const QPixmap mark = SymbolIcon::pixmap(accessory_, accessorySize, secondary, ratio);
    if (!mark.isNull()) painter.drawPixmap(width() - 16 - accessorySize, middle - accessorySize / 2, mark);
    if (hasFocus()) {
        // The ring stays at full strength whatever opacity was set above.
        painter.setOpacity(1);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(environment_.color(ThemeColor::primaryText), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 6, 6);
    }
}

}  // namespace tallimo
