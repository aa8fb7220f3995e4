/*
 * Turns a receipt picture into the share card, either on the caller's painter or as a new image.
 * render sizes the image and scales its painter to pixels per point, then leaves the drawing to
 * paint, which lays down gradient, paper shadow and receipt in that order. No state is kept
 * between calls; a shadow cache, if used, is the caller's.
 */
#include "ui/receipt/TokensReceiptShareCard.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

double TokensReceiptShareCard::receiptScale(double receiptHeight) {
    // The negated comparison also catches NaN, which would pass a plain "less than 1" test. A
    // height of 1320 gives 660 / 1320 = 0.5; 400 would give 1.65 and is held at 1.
    if (!(receiptHeight >= 1)) return 1;
    return std::min(kReceiptMaxHeight / receiptHeight, 1.0);
}

QLinearGradient TokensReceiptShareCard::linearGradient(ReceiptGradient gradient, const QRectF& rect) {
    QLinearGradient linear(rect.topLeft(), rect.bottomRight());
    for (const auto& stop : receiptGradientStops(gradient)) {
        linear.setColorAt(stop.position,
                          QColor::fromRgbF(static_cast<float>(stop.color.red), static_cast<float>(stop.color.green),
                                           static_cast<float>(stop.color.blue), static_cast<float>(stop.color.alpha)));
    }
    return linear;
}

void TokensReceiptShareCard::paint(QPainter& painter, const TokensProfileReceiptPicture& receipt,
                                   ReceiptGradient gradient, double receiptHeight, double scale,
                                   ReceiptShadowCache* shadows) {
    const QRectF card(0, 0, kWidth, kHeight);
    painter.save();
    painter.setClipRect(card);
    painter.fillRect(card, linearGradient(gradient, card));
    const double s = receiptScale(receiptHeight);
    const double width = receipt.paperWidth();
    const double height = receipt.naturalHeight();
    painter.translate(kWidth / 2, kHeight / 2);
    painter.scale(s, s);
    painter.translate(-width / 2, -height / 2);
    // Blur and offset are divided by s to cancel the painter's shrink: at s = 0.5 the offset of 24
    // units lands 12 card points down.
    ReceiptPaper::paintShadow(painter, ReceiptPaper::edgePath(width, height), 0.22, 18 / s, QPointF(0, 12 / s),
                              scale * s, shadows);
    receipt.paint(painter);
    painter.restore();
}

QImage TokensReceiptShareCard::render(const TokensProfileReceiptPicture& receipt, ReceiptGradient gradient,
                                      double receiptHeight, double scale, ReceiptShadowCache* shadows) {
    QImage image(QSize(static_cast<int>(std::lround(kWidth * scale)), static_cast<int>(std::lround(kHeight * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    paint(painter, receipt, gradient, receiptHeight, scale, shadows);
    painter.end();
    return image;
}

}  // namespace tallimo
