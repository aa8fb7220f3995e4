/*
 * Draws a shape from a kept image when the painter's target allows it, and directly otherwise. The
 * overload for a box moves the origin to the box and hands whole sizes to the one that keeps
 * pictures.
 */
#include "widget/views/WidgetPaintCache.h"

#include <QCache>
#include <QImage>
#include <QPaintEngine>

#include <cmath>
#include <memory>

namespace tallimo {

namespace {

// Enough for every ring and watermark of a few dozen placed widgets.
constexpr int kCachedPixels = 4 * 1024 * 1024;

bool onWholePixels(double value) { return std::abs(value - std::round(value)) < 1e-6; }

}  // namespace

void paintCached(QPainter& painter, QSize size, const QString& key, const std::function<void(QPainter&)>& paint) {
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    const bool raster = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster;
    // A kept picture matches direct drawing only under an even positive scale and a shift by whole
    // pixels; any other transform would resample it.
    if (!raster || size.isEmpty() || device.type() > QTransform::TxScale || device.m22() != scale || scale <= 0 ||
        !onWholePixels(device.dx()) || !onWholePixels(device.dy())) {
        painter.save();
        paint(painter);
        painter.restore();
        return;
    }
    // The views are made and drawn on the GUI thread only.
    static QCache<QString, QImage> cache(kCachedPixels);
    // The scale joins the key because each ratio needs its own pixels. The size does not, so the
    // caller's key must tell sizes apart.
    const QString scaled = key + QStringLiteral("@%1").arg(scale);
    if (const QImage* kept = cache.object(scaled)) {
        painter.drawImage(QPointF(0, 0), *kept);
        return;
    }
    // A size of 76 at a scale of 1.5 becomes 114 pixels; the ratio set next lets the shape be
    // painted in the same logical coordinates.
    auto made = std::make_unique<QImage>(QSizeF(size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    made->setDevicePixelRatio(scale);
    made->fill(Qt::transparent);
    QPainter into(made.get());
    into.setRenderHints(painter.renderHints());
    paint(into);
    into.end();
    painter.drawImage(QPointF(0, 0), *made);
    // The cost is read before the image is released. The cache takes ownership and may delete an
    // oversized image at once, so the drawing has to come before the insertion.
    const int cost = made->width() * made->height();
    cache.insert(scaled, made.release(), cost);
}

void paintCached(QPainter& painter, const QRectF& box, const QString& key,
                 const std::function<void(QPainter&)>& paint) {
    painter.save();
    painter.translate(box.topLeft());
    if (box.size() == box.size().toSize()) {
        paintCached(painter, box.size().toSize(), key, paint);
    } else {
        paint(painter);
    }
    painter.restore();
}

}  // namespace tallimo
