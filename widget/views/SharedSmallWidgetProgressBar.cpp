/*
 * Turns a progress value into sizes and paints them as stacked rounded rectangles. geometry() does
 * the arithmetic without a painter, paint() calls it and draws the result into a given rectangle,
 * and paintEvent() is paint() over the whole widget with the stored values. The first two are
 * static, so a caller can draw or measure the same bar without creating a widget.
 */
#include "widget/views/SharedSmallWidgetProgressBar.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tallimo {
namespace {

// The inner min keeps the floor inside a bar narrower than 3 points: at width 100 a fraction of
// 0.01 gives 3 and 0.5 gives 50, at width 2 the result is 2.
double visibleWidth(double width, double fraction) { return std::max(std::min(width, 3.0), width * fraction); }

}  // namespace

SharedSmallWidgetProgressBar::SharedSmallWidgetProgressBar(SmallWidgetProgressBarValues values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SharedSmallWidgetProgressBar::Geometry SharedSmallWidgetProgressBar::geometry(const QSizeF& size,
                                                                              const SmallWidgetProgressBarValues& v) {
    const double w = size.width();
    const double h = size.height();
    // NaN would pass through clamp and infinity would become a full bar, so a progress that is not
    // finite counts as 0.
    const double p = std::isfinite(v.progress) ? std::clamp(v.progress, 0.0, 1.0) : 0.0;
    Geometry g;
    g.cornerRadius = std::min(0.22 * h, 14.0);
    if (p > 0) g.fillWidth = visibleWidth(w, p);
    if (v.includedProgress && v.includedTint && *v.includedProgress > 0) {
        // The included share is capped by the fill: progress 0.4 with an included 0.6 draws 0.4.
        const double l = std::min(p, *v.includedProgress);
        if (l > 0) g.includedWidth = visibleWidth(w, l);
    }
    if (v.usesMidpointMarker) {
        const double mw = std::max(std::min(0.04 * h, 1.5), 1.0);
        const double mh = 0.42 * h;
        g.marker = QRectF(w / 2 - mw / 2, h / 2 - mh / 2, mw, mh);
        // From one half upwards the fill lies under the marker, so the tint would vanish there and
        // white is used instead.
        QColor color = p >= 0.5 ? QColor(Qt::white) : v.tint;
        color.setAlphaF(float(color.alphaF() * (p >= 0.5 ? 0.34 : 0.28)));
        g.markerColor = color;
    }
    return g;
}

void SharedSmallWidgetProgressBar::paint(QPainter& painter, const QRectF& rect, const SmallWidgetProgressBarValues& v) {
    const Geometry g = geometry(rect.size(), v);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto rounded = [&](double width, const QColor& color) {
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(rect.left(), rect.top(), width, rect.height()), g.cornerRadius, g.cornerRadius);
    };
    // Without a track colour of its own the bar uses the tint at a fifth of its alpha.
    QColor track = v.track.value_or(v.tint);
    if (!v.track) track.setAlphaF(float(track.alphaF() * 0.2));
    rounded(rect.width(), track);
    if (g.fillWidth > 0) rounded(g.fillWidth, v.tint);
    if (g.includedWidth > 0) rounded(g.includedWidth, *v.includedTint);
    // geometry() works from an origin of (0, 0), so the marker has to be moved to where the bar is
    // drawn.
    if (!g.marker.isEmpty()) painter.fillRect(g.marker.translated(rect.topLeft()), g.markerColor);
    painter.restore();
}

void SharedSmallWidgetProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), values_);
}

}  // namespace tallimo
