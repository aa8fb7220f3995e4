/*
 * Puts a view that is already laid out into a frame of its family's fixed size and covers the
 * view's four square corners with the desktop colour. The frame takes the view over as a Qt child,
 * and the corner overlay, made after it and raised, paints last. A null view leaves an empty frame
 * of the right size.
 */
#include "tests/gallery/WidgetFrame.h"

#include <QPainter>
#include <QPainterPath>

namespace tallimo::gallery {

WidgetFrame::WidgetFrame(std::unique_ptr<QWidget> view, WidgetFamily family, QColor desktop, QWidget* parent)
    : QWidget(parent) {
    const WidgetSize size = widgetSize(family);
    setFixedSize(size.width, size.height);
    if (!view) return;
    view_ = view.release();
    view_->setParent(this);
    // setParent hides the view and the offscreen attribute would keep it unseen, so both are
    // undone here.
    view_->setAttribute(Qt::WA_DontShowOnScreen, false);
    view_->move(0, 0);
    view_->show();
    (new WidgetCorners(std::move(desktop), this))->raise();
}

WidgetCorners::WidgetCorners(QColor desktop, QWidget* parent) : QWidget(parent), desktop_(std::move(desktop)) {
    setObjectName(QLatin1String(kObjectName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(parent->rect());
}

void WidgetCorners::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(desktop_);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kWidgetCornerRadius, kWidgetCornerRadius);
    const double r = kWidgetCornerRadius;
    // Each corner apart: the square of the radius less the widget's shape.
    for (const QPointF& corner :
         {QPointF(0, 0), QPointF(width() - r, 0), QPointF(0, height() - r), QPointF(width() - r, height() - r)}) {
        QPainterPath square;
        square.addRect(QRectF(corner, QSizeF(r, r)));
        painter.drawPath(square.subtracted(shape));
    }
}

}  // namespace tallimo::gallery
