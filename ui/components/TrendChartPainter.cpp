/*
 * Turns ready-made chart geometry into strokes and fills on the caller's painter. The area and the
 * line both go through curvePath, so the fill's upper edge follows exactly the stroke drawn over
 * it. Nothing is kept between calls, and each paint method restores the painter's state, so the
 * caller's paint order alone decides what lies on top.
 */
#include "ui/components/TrendChartPainter.h"

#include <QFontMetricsF>
#include <QLinearGradient>

#include <algorithm>

namespace tallimo {

// Only the first piece's start is used: each later piece continues from the previous end, so the
// pieces must be contiguous and in order.
QPainterPath TrendChartPainter::curvePath(const std::vector<ChartCubic>& curve) {
    QPainterPath path;
    if (curve.empty()) return path;
    path.moveTo(point(curve.front().start));
    for (const auto& piece : curve) path.cubicTo(point(piece.control1), point(piece.control2), point(piece.end));
    return path;
}

void TrendChartPainter::paintGrid(QPainter& painter, const ChartRect& plot, const std::vector<double>& values,
                                  double top, const QColor& color) {
    // Written as a negation so that NaN is turned away along with zero and negative tops, before
    // the division below.
    if (!(top > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(color, 1));
    for (const double value : values) {
        // The half unit centres the line on a pixel row at scale 1. With the plot's bottom at 100,
        // its height 100 and top 50, a value of 25 gives 49.5. Values above top land above the
        // plot, as nothing clips them.
        const double y = std::round(plot.bottom() - value / top * plot.height) - 0.5;
        painter.drawLine(QPointF(plot.x, y), QPointF(plot.right(), y));
    }
    painter.restore();
}

void TrendChartPainter::paintArea(QPainter& painter, const std::vector<ChartCubic>& curve, const ChartRect& plot,
                                  const QColor& color, double topOpacity, double bottomOpacity) {
    if (curve.empty()) return;
    QPainterPath area = curvePath(curve);
    area.lineTo(curve.back().end.x, plot.bottom());
    area.lineTo(curve.front().start.x, plot.bottom());
    area.closeSubpath();
    // The gradient spans the plot, not the curve, so a given height has the same opacity whatever
    // the data.
    QLinearGradient gradient(QPointF(0, plot.y), QPointF(0, plot.bottom()));
    QColor top = color, bottom = color;
    top.setAlphaF(topOpacity);
    bottom.setAlphaF(bottomOpacity);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(area, gradient);
    painter.restore();
}

void TrendChartPainter::paintLine(QPainter& painter, const std::vector<ChartCubic>& curve, const QColor& color,
                                  double width) {
    if (curve.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curvePath(curve));
    painter.restore();
}

void TrendChartPainter::paintMark(QPainter& painter, ChartPoint at, double area, const QColor& color) {
    const double radius = TrendChartGeometry::markDiameter(area) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(point(at), radius, radius);
    painter.restore();
}

QRectF TrendChartPainter::annotationRect(ChartPoint at, const QSizeF& textSize, double gap, const QRectF& bounds) {
    QRectF box(at.x - textSize.width() / 2, at.y - gap - textSize.height(), textSize.width(), textSize.height());
    // The inner max keeps clamp's upper limit from falling below its lower one; a box wider than
    // the bounds starts at their left edge. A 40 wide text at x 10 in bounds from 0 would start at
    // -10 and is moved to 0.
    box.moveLeft(std::clamp(box.left(), bounds.left(), std::max(bounds.left(), bounds.right() - box.width())));
    box.moveTop(std::clamp(box.top(), bounds.top(), std::max(bounds.top(), bounds.bottom() - box.height())));
    return box;
}

void TrendChartPainter::paintAnnotation(QPainter& painter, ChartPoint at, const QString& text, const QFont& font,
                                        const QColor& color, const QRectF& bounds, double gap) {
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 2, metrics.height());
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(annotationRect(at, size, gap, bounds), Qt::AlignCenter, text);
    painter.restore();
}

void TrendChartPainter::paintDateLabels(QPainter& painter, const ChartRect& plot, double chartWidth,
                                        const std::vector<ChartPoint>& points, const std::vector<std::size_t>& indices,
                                        const std::vector<QString>& labels, const QFont& font, const QColor& color) {
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // Labels pair with indices by position; surplus entries on either side and indices past the
    // points are skipped.
    for (std::size_t i = 0; i < indices.size() && i < labels.size(); ++i) {
        if (indices[i] >= points.size()) continue;
        const double width = metrics.horizontalAdvance(labels[i]) + 2;
        // The limit is the whole chart, not the plot: a 30 wide label at x 295 in a 300 wide chart
        // moves from 280 to 270.
        const double left = std::clamp(points[indices[i]].x - width / 2, 0.0, std::max(0.0, chartWidth - width));
        painter.drawText(QRectF(left, plot.bottom() + 3, width, metrics.height()), Qt::AlignCenter, labels[i]);
    }
    painter.restore();
}

}  // namespace tallimo
