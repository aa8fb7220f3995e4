/*
 * Paints a line one unit high in a single colour, as wide as its layout makes it.
 */
#include "widget/views/WidgetDivider.h"

#include <QPainter>

namespace tallimo {

WidgetDivider::WidgetDivider(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WidgetDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), color_); }

}  // namespace tallimo
