#pragma once
// Shapes a widget view draws alike at every drawing (its rings, its service's watermark), rasterised
// once and kept: the widget host draws every placed widget anew each minute, and the toolkit deals
// every large antialiased shape it rasterises to the threads of its pool, waking them each time.
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

namespace tallimo {

/// Draws what `paint` paints in a box of `size` at the painter's origin: from a picture kept under
/// `key` (which must name everything `paint` draws) where the painter draws into an image on whole
/// device pixels; directly anywhere else (a recording of what a view paints, a box off the pixel
/// grid), so what is drawn is the same.
void paintCached(QPainter& painter, QSize size, const QString& key, const std::function<void(QPainter&)>& paint);

/// The same in `box`: `paint` paints at the origin in a box of `box`'s size, kept only when that
/// size is whole.
void paintCached(QPainter& painter, const QRectF& box, const QString& key, const std::function<void(QPainter&)>& paint);

}  // namespace tallimo
