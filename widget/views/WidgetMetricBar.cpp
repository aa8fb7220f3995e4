/*
 * Paints a meter as capsules laid over each other: track, fill, included share. The constructor
 * copies the metric and resolves the colours, so a bar keeps showing what it was built with.
 * geometry() turns the metric into widths, and paintEvent() calls it on each repaint with the
 * current width.
 */
#include "widget/views/WidgetMetricBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "widget/views/WidgetStyle.h"

namespace tallimo {

WidgetMetricBar::WidgetMetricBar(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                 const WidgetRenderEnvironment& environment, int height, QWidget* parent)
    : QWidget(parent),
      metric_(metric),
      preference_(data.entry.highlightMetric),
      track_(WidgetStyle::color(WidgetStyle::palette(data, environment).track)),
      tint_(WidgetStyle::tint(data.item().provider, environment)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

WidgetMetricBar::Geometry WidgetMetricBar::geometry(double width, const WidgetMetric& metric,
                                                    UsageDisplayPreference preference) {
    const double fraction = std::clamp(meterFraction(preference, metric.usedPercent), 0.0, 1.0);
    Geometry g{width * fraction, 0};
    // The included share needs both a value and a tint, and stops at the fill: at width 200, a
    // fraction of 0.6 and an included 0.75 give 120, not 150.
    if (metric.includedProgress && metric.includedTint)
        g.includedWidth = width * std::min(fraction, std::max(*metric.includedProgress, 0.0));
    return g;
}

void WidgetMetricBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double h = height();
    const auto capsule = [&](double w, const QColor& color) {
        if (w <= 0) return;
        painter.setBrush(color);
        // The horizontal radius follows the smaller side, so a fill narrower than the bar is high
        // still has round ends: width 4 and height 6 give radii 2 and 3.
        painter.drawRoundedRect(QRectF(0, 0, w, h), std::min(h, w) / 2, h / 2);
    };
    const Geometry g = geometry(width(), metric_, preference_);
    capsule(width(), track_);
    capsule(g.fillWidth, tint_);
    if (metric_.includedTint) capsule(g.includedWidth, WidgetStyle::color(*metric_.includedTint));
}

}  // namespace tallimo
