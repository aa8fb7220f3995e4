#pragma once
// A window as a ring: the track circle and, from the top clockwise, the used or remaining share
// in the service's tint, with the figure in the middle. The stroke's outer edge touches the frame.
#include <QWidget>

#include <optional>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class WidgetMetricRing : public QWidget {
public:
    struct Style {
        /// Stroke width as a share of the side.
        double lineFactor = 0.085;
        /// Figure size as a share of the side, kept within the limits.
        double fontFactor = 0.28;
        double minimumFontSize = 1;
        double maximumFontSize = 1000;
        /// The arc's colour; absent: the service's tint.
        std::optional<QColor> ringColor;
    };

    /// A ring of `side` points; a side of 0 fills the space it is given (the largest centred square).
    WidgetMetricRing(const WidgetMetric& metric, const ProviderWidgetContent& data,
                     const WidgetRenderEnvironment& environment, int side, Style style, QWidget* parent = nullptr);
    WidgetMetricRing(const WidgetMetric& metric, const ProviderWidgetContent& data,
                     const WidgetRenderEnvironment& environment, int side, QWidget* parent = nullptr)
        : WidgetMetricRing(metric, data, environment, side, Style{}, parent) {}

    /// Ring side for `count` rings in an area: min(76, the per-ring width, height − 34), never below 0.
    static int side(double width, double height, int count);
    /// Stroke width of a ring `side` wide.
    static double lineWidth(double side) { return 0.085 * side; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Style style_;
    double fraction_;
    QString text_;
    QColor track_;
    QColor tint_;
    QColor textColor_;
};

}  // namespace tallimo
