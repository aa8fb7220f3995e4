#pragma once
// The shared picture: the receipt in its share-card form, centred on a background gradient, on a
// 540 by 720 card. A receipt taller than 660 points is shrunk to fit; a shorter one keeps its size.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "core/app/presentation/ReceiptGradient.h"
#include "ui/receipt/TokensProfileReceipt.h"

namespace tallimo {

class TokensReceiptShareCard {
public:
    TokensReceiptShareCard() = delete;
    static constexpr double kWidth = 540;
    static constexpr double kHeight = 720;
    static constexpr double kReceiptMaxHeight = 660;
    /// Pixels per point of the saved and copied image (1080 by 1440 pixels).
    static constexpr double kRenderScale = 2;

    /// 1 below a measured height of 1, else min(660 / height, 1).
    static double receiptScale(double receiptHeight);
    /// The gradient from the top-left to the bottom-right corner of `rect`.
    static QLinearGradient linearGradient(ReceiptGradient gradient, const QRectF& rect);
    /// Draws the card at the painter's origin; `scale` is the device's pixels per point (for the
    /// shadow, blurred once per `shadows` when given).
    static void paint(QPainter& painter, const TokensProfileReceiptPicture& receipt, ReceiptGradient gradient,
                      double receiptHeight, double scale, ReceiptShadowCache* shadows = nullptr);
    /// The card as an image of `scale` pixels per point. With a picture (not the widget) and a
    /// cache of its own, on any thread.
    static QImage render(const TokensProfileReceiptPicture& receipt, ReceiptGradient gradient, double receiptHeight,
                         double scale = kRenderScale, ReceiptShadowCache* shadows = nullptr);
    static QImage render(const TokensProfileReceipt& receipt, ReceiptGradient gradient, double receiptHeight,
                         double scale = kRenderScale, ReceiptShadowCache* shadows = nullptr) {
        return render(receipt.picture(), gradient, receiptHeight, scale, shadows);
    }
};

}  // namespace tallimo
