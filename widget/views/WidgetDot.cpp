/*
 * Paints one smooth circle in the middle of a fixed square widget.
 */
#include "widget/views/WidgetDot.h"

#include <QPainter>

#include <cmath>

namespace tallimo {

WidgetDot::WidgetDot(double diameter, QColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(std::move(color)) {
    // Rounded up so the circle is not cut off: a diameter of 5.5 gives a side of 6, with 0.25 free
    // around it.
    const int side = int(std::ceil(diameter));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WidgetDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF((width() - diameter_) / 2, (height() - diameter_) / 2, diameter_, diameter_));
}

}  // namespace tallimo
