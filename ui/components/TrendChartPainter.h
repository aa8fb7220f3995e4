#pragma once
// Draws our line charts from their geometry (TrendChartGeometry): grid lines, the fading area under a
// monotone curve, the curve, round point marks, a value annotation kept inside the chart, and date
// labels under the plot. The panel's cost trend and the tokens page's usage chart both draw with it.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <vector>

#include "core/app/presentation/TrendChartGeometry.h"

namespace tallimo {

class TrendChartPainter {
public:
    TrendChartPainter() = delete;

    static QRectF rect(const ChartRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
    static QPointF point(ChartPoint point) { return {point.x, point.y}; }

    /// The curve as a path (a lone point gives an empty path).
    static QPainterPath curvePath(const std::vector<ChartCubic>& curve);
    /// Horizontal grid lines at `values` of a scale from 0 to `top`.
    static void paintGrid(QPainter& painter, const ChartRect& plot, const std::vector<double>& values, double top,
                          const QColor& color);
    /// The area between the curve and the plot's bottom, a vertical gradient of `color` from
    /// `topOpacity` to `bottomOpacity`.
    static void paintArea(QPainter& painter, const std::vector<ChartCubic>& curve, const ChartRect& plot,
                          const QColor& color, double topOpacity, double bottomOpacity);
    /// The curve, round caps and joins.
    static void paintLine(QPainter& painter, const std::vector<ChartCubic>& curve, const QColor& color, double width);
    /// A filled circle whose area is `area` square points.
    static void paintMark(QPainter& painter, ChartPoint at, double area, const QColor& color);
    /// `text` centred above `at`, `gap` points off the mark, moved to lie inside `bounds`.
    static QRectF annotationRect(ChartPoint at, const QSizeF& textSize, double gap, const QRectF& bounds);
    static void paintAnnotation(QPainter& painter, ChartPoint at, const QString& text, const QFont& font,
                                const QColor& color, const QRectF& bounds, double gap = 4);
    /// Date labels under the plot at the points' x, each kept inside the chart's width.
    static void paintDateLabels(QPainter& painter, const ChartRect& plot, double chartWidth,
                                const std::vector<ChartPoint>& points, const std::vector<std::size_t>& indices,
                                const std::vector<QString>& labels, const QFont& font, const QColor& color);
};

}  // namespace tallimo
