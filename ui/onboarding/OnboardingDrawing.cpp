/*
 * Implements the shared drawing helpers on top of QPainter. Shapes go through painter paths,
 * symbols come as tinted pixmaps from SymbolIcon, and text is shortened before it is drawn.
 * Helpers that change the pen, brush or font save and restore the painter, so callers can mix them
 * freely.
 */
#include "ui/onboarding/OnboardingDrawing.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/components/SymbolIcon.h"

namespace tallimo {

QColor OnboardingDrawing::withAlpha(QColor color, double opacity) {
    // Scales the alpha the colour already has: 0.5 at an opacity of 0.5 becomes 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

void OnboardingDrawing::fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

void OnboardingDrawing::strokeRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                                      double width) {
    // A pen is centred on its path, so the path moves inwards by half the width. The radius
    // shrinks with it to keep the outer edge on the requested curve: radius 8 and width 2 give a
    // path radius of 7.
    const double half = width / 2;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    QPainterPath path;
    path.addRoundedRect(inner, std::max(0.0, radius - half), std::max(0.0, radius - half));
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width));
    painter.drawPath(path);
    painter.restore();
}

void OnboardingDrawing::fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    fillRounded(painter, rect, std::min(rect.width(), rect.height()) / 2, color);
}

void OnboardingDrawing::symbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& tint) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    const qreal ratio = SymbolIcon::scaleOf(painter);
    // The pixmap is made in whole units, rounded up, then scaled down into the exact square: a
    // side of 13.5 uses a symbol of 14.
    const QPixmap pixmap = SymbolIcon::pixmap(name, static_cast<int>(std::ceil(side)), tint, ratio);
    if (pixmap.isNull()) return;
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

void OnboardingDrawing::text(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                             const QColor& color, Qt::Alignment alignment) {
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetricsF metrics(font);
    // The extra 0.5 keeps text that just fits from being elided over a rounding difference.
    painter.drawText(rect, static_cast<int>(alignment), metrics.elidedText(text, Qt::ElideRight, rect.width() + 0.5));
    painter.restore();
}

double OnboardingDrawing::textWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace tallimo
