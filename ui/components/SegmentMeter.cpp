/*
 * Draws two kinds of progress bar: a row of separate capsules, of which a rounded share is tinted,
 * and one solid capsule filled in proportion. SegmentMeter is a widget that hands its stored style
 * to paint, which takes the count from filledCount and the geometry from segmentRects.
 * SolidMeter's paint centres the bar vertically and leaves the drawing to paintBar.
 */
#include "ui/components/SegmentMeter.h"

#include <cmath>

#include "ui/components/StatusColors.h"

namespace tallimo {
namespace {

// Changes the brush and expects the pen to be off already; its callers wrap it in save and
// restore.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    const double radius = qMin(rect.width(), rect.height()) / 2;
    painter.setBrush(color);
    painter.drawRoundedRect(rect, radius, radius);
}

double clamp01(double value) {
    // Written as a negation because a comparison with NaN is false; testing for value <= 0 would
    // let NaN through.
    if (!(value > 0)) return 0;  // NaN and negatives
    return value > 1 ? 1 : value;
}

}  // namespace

SegmentMeter::SegmentMeter(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SegmentMeter::setStyle(const SegmentMeterStyle& style) {
    style_ = style;
    // The tick count enters sizeHint, so the layout has to ask again.
    updateGeometry();
    update();
}

QSize SegmentMeter::sizeHint() const {
    const int count = qMax(0, style_.tickCount);
    const double width = count == 0 ? 0 : count * kFixedSegmentWidth + (count - 1) * kSpacing;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(kHeight));
}

int SegmentMeter::filledCount(double progress, int tickCount) {
    if (tickCount <= 0) return 0;
    // Rounds to the nearest segment: of 10, a progress of 0.24 fills 2, 0.25 fills 3, 0.04 fills
    // none and 0.96 fills all.
    return static_cast<int>(std::round(clamp01(progress) * tickCount));
}

std::vector<QRectF> SegmentMeter::segmentRects(const QRectF& bounds, int tickCount, bool fillsWidth) {
    std::vector<QRectF> rects;
    if (tickCount <= 0) return rects;
    // Filling the width shares out what the gaps leave, down to 0 when they need it all. Fixed
    // segments ignore the bounds' width and may run past it.
    const double width =
        fillsWidth ? qMax(0.0, (bounds.width() - kSpacing * (tickCount - 1)) / tickCount) : kFixedSegmentWidth;
    const double height = qMin(kHeight, bounds.height());
    const double top = bounds.top() + (bounds.height() - height) / 2;
    rects.reserve(static_cast<std::size_t>(tickCount));
    for (int i = 0; i < tickCount; ++i) {
        rects.emplace_back(bounds.left() + i * (width + kSpacing), top, width, height);
    }
    return rects;
}

void SegmentMeter::paint(QPainter& painter, const QRectF& bounds, const SegmentMeterStyle& style) {
    const int filled = filledCount(style.progress, style.tickCount);
    const QColor track = StatusColors::withOpacity(style.tint, style.trackOpacity);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto rects = segmentRects(bounds, style.tickCount, style.fillsWidth);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        fillCapsule(painter, rects[i], static_cast<int>(i) < filled ? style.tint : track);
    }
    painter.restore();
}

void SegmentMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), style_);
}

double SolidMeter::fillWidth(double fraction, double width) {
    const double f = clamp01(fraction);
    if (f <= 0 || width <= 0) return 0;
    // A small share above zero is widened to kMinimumFill so that it can be seen, but never beyond
    // the bar itself.
    return qMin(width, qMax(kMinimumFill, f * width));
}

void SolidMeter::paint(QPainter& painter, const QRectF& bounds, double fraction, const QColor& tint,
                       const QColor& track) {
    const double height = qMin(kHeight, bounds.height());
    const QRectF bar(bounds.left(), bounds.top() + (bounds.height() - height) / 2, bounds.width(), height);
    paintBar(painter, bar, fillWidth(fraction, bar.width()), tint, track);
}

void SolidMeter::paintBar(QPainter& painter, const QRectF& bar, double fill, const QColor& tint, const QColor& track) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    fillCapsule(painter, bar, track);
    // Painted over the full-length track; a fill of 0 leaves the track alone.
    if (fill > 0) fillCapsule(painter, QRectF(bar.left(), bar.top(), fill, bar.height()), tint);
    painter.restore();
}

}  // namespace tallimo
