#pragma once
// A window as a ring: the track circle and, from the top clockwise, the used or remaining share
// in the service's tint, with the figure in the middle. The stroke's outer edge touches the frame.
#include <QWidget>

#include "quorvel/content/ProviderWidgetContent.h"

namespace tallimo {

class WidgetMetricRing : public QWidget {
public:
    WidgetMetricRing(const WidgetMetric& metric, const ProviderWidgetContent& data,
                     const WidgetRenderEnvironment& environment, int side, QWidget* parent = nullptr);

    /// Ring side for `count` rings in an area: min(76, the per-ring width, height − 34), never below 0.
    static int side(double width, double height, int count);
    /// Stroke width of a ring `side` wide.
    static double lineWidth(double side) { return 0.085 * side; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_;
    QString text_;
    QColor track_;
    QColor tint_;
    QColor textColor_;
};

}  // namespace tallimo
