/*
 * Turns a laid-out widget view into a wordless likeness of it. The constructor records the view's
 * painting once and keeps only plain values, a background colour and a list of rounded shapes, so
 * nothing refers to the source view afterwards. Painting then works from those values alone.
 */
#include "widgethost/widgetkit/RedactedWidgetView.h"

#include <QPainter>

#include <algorithm>

#include "ui/components/PaintedItem.h"
#include "ui/components/Theme.h"

namespace tallimo {

namespace {

// How strongly a shape shows its colour: enough to see the layout, too little to read as content.
constexpr float kShapeOpacity = 0.18f;
// A text's capsule is this share of its line's height, centred on the line.
constexpr double kCapsuleHeight = 0.6;

QColor faint(QColor color) {
    // Scales the alpha the colour already has, so a half-transparent text ends at 0.5 * 0.18 =
    // 0.09 and stays fainter than an opaque one.
    color.setAlphaF(color.alphaF() * kShapeOpacity);
    return color;
}

}  // namespace

RedactedWidgetView::RedactedWidgetView(QWidget& view, WidgetRenderColorScheme scheme) {
    setObjectName(QStringLiteral("redactedWidget"));
    const ThemeAppearance look{scheme == WidgetRenderColorScheme::dark, false};
    background_ = Theme::color(ThemeColor::cardBackground, look);
    const QColor ink = Theme::color(ThemeColor::primaryText, look);
    const QRectF whole(QPointF(0, 0), QSizeF(view.size()));
    bool content = false;
    for (const PaintedItem& item : recordPainting(view)) {
        switch (item.kind) {
            case PaintedItem::Kind::fill: {
                // The view's own background: one colour over (nearly) all of it, before its content.
                const QRectF common = item.area & whole;
                // A later panel cannot replace the background once a text or picture has been
                // seen; among several qualifying fills before that, the last wins. In a view of
                // 170 by 170 the limit is 26010, so a fill of 170 by 160 counts and one of 170 by
                // 150 does not.
                if (!content && item.color.isValid() && item.color.alpha() == 255 &&
                    common.width() * common.height() >= 0.9 * whole.width() * whole.height()) {
                    background_ = item.color;
                }
                break;
            }
            case PaintedItem::Kind::text: {
                content = true;
                const double height = std::max(4.0, item.line.height() * kCapsuleHeight);
                const QRectF capsule(item.line.left(), item.line.center().y() - height / 2, item.line.width(), height);
                shapes_.push_back({capsule & whole, faint(item.color.isValid() ? item.color : ink), height / 2});
                break;
            }
            case PaintedItem::Kind::picture:
                content = true;
                shapes_.push_back({item.area & whole, faint(item.color.isValid() ? item.color : ink),
                                   std::min(item.area.width(), item.area.height()) / 4});
                break;
        }
    }
    // Clipping to the view leaves an empty area for whatever was painted wholly outside it.
    std::erase_if(shapes_, [](const Shape& shape) { return shape.area.isEmpty(); });
}

void RedactedWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), background_);
    painter.setPen(Qt::NoPen);
    for (const Shape& shape : shapes_) {
        painter.setBrush(shape.color);
        painter.drawRoundedRect(shape.area, shape.radius, shape.radius);
    }
}

}  // namespace tallimo
