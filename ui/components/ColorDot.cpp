/*
 * Paints an antialiased disc across a square widget whose side is fixed at the given diameter, in
 * a colour set at construction.
 */
#include "ui/components/ColorDot.h"

#include <QPainter>

namespace tallimo {

ColorDot::ColorDot(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace tallimo
