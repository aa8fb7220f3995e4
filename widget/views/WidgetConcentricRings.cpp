#include "widget/views/WidgetConcentricRings.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tallimo {

WidgetConcentricRings::WidgetConcentricRings(std::vector<Ring> rings, QColor track, int side, QWidget* parent)
    : QWidget(parent), rings_(std::move(rings)), track_(std::move(track)) {
    setSide(side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WidgetConcentricRings::setSide(int side) { setFixedSize(std::max(0, side), std::max(0, side)); }

void WidgetConcentricRings::setCenter(QWidget* center, int width) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    center->setFixedWidth(std::max(0, width));
    row->addWidget(center, 0, Qt::AlignCenter);
}

QRectF WidgetConcentricRings::circle(double side, const Ring& ring) {
    return QRectF(ring.inset, ring.inset, side - 2 * ring.inset, side - 2 * ring.inset);
}

double WidgetConcentricRings::drawnFraction(const Ring& ring) { return std::clamp(ring.fraction, 0.0, 1.0); }

double WidgetConcentricRings::drawnIncludedFraction(const Ring& ring) {
    if (!ring.includedFraction) return 0;
    return std::min(drawnFraction(ring), std::max(0.0, *ring.includedFraction));
}

void WidgetConcentricRings::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const double side = std::min(width(), height());
    // Qt angles run counter-clockwise from three o'clock in sixteenths of a degree.
    const auto arc = [&](const QRectF& rect, double fraction, const QColor& color, double line) {
        if (fraction <= 0) return;
        painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap));
        if (fraction >= 1)
            painter.drawEllipse(rect);
        else
            painter.drawArc(rect, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    };
    for (const Ring& ring : rings_) {
        const QRectF rect = circle(side, ring);
        if (rect.width() <= 0) continue;
        painter.setPen(QPen(track_, ring.lineWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawEllipse(rect);
        arc(rect, drawnFraction(ring), ring.tint, ring.lineWidth);
        arc(rect, drawnIncludedFraction(ring), ring.includedTint, ring.lineWidth);
    }
}

}  // namespace tallimo
