/*
 * Draws a list of rings in a square widget of fixed size, going through a keyed cache.
 * paintEvent() writes the values the picture depends on into a key, then hands paintCached() a
 * function that draws from those same values: circle() gives each ring's path, drawnFraction() and
 * drawnIncludedFraction() the lengths of its arcs. A new Ring field that changes the picture must
 * go into the key too.
 */
#include "widget/views/WidgetConcentricRings.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "widget/views/WidgetPaintCache.h"

namespace tallimo {

WidgetConcentricRings::WidgetConcentricRings(std::vector<Ring> rings, QColor track, int side, QWidget* parent)
    : QWidget(parent), rings_(std::move(rings)), track_(std::move(track)) {
    setSide(side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WidgetConcentricRings::setSide(int side) { setFixedSize(std::max(0, side), std::max(0, side)); }

// Installs the widget's layout, and a QWidget can have only one, so call this at most once. Adding
// center to the row makes this widget its parent and owner.
void WidgetConcentricRings::setCenter(QWidget* center, int width) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    center->setFixedWidth(std::max(0, width));
    row->addWidget(center, 0, Qt::AlignCenter);
}

// The inset is taken off both sides: side 60 and inset 5 give a 50 wide circle at (5, 5). From an
// inset of 30 the width is 0 or less, and paintEvent() skips the ring.
QRectF WidgetConcentricRings::circle(double side, const Ring& ring) {
    return QRectF(ring.inset, ring.inset, side - 2 * ring.inset, side - 2 * ring.inset);
}

double WidgetConcentricRings::drawnFraction(const Ring& ring) { return std::clamp(ring.fraction, 0.0, 1.0); }

// A fraction of 0.5 with an included 0.7 gives 0.5; a negative included share gives 0.
double WidgetConcentricRings::drawnIncludedFraction(const Ring& ring) {
    if (!ring.includedFraction) return 0;
    return std::min(drawnFraction(ring), std::max(0.0, *ring.includedFraction));
}

void WidgetConcentricRings::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    QString key = QStringLiteral("rings %1 %2").arg(side).arg(track_.rgba());
    for (const Ring& ring : rings_) {
        // Seventeen significant digits tell any two different doubles apart, so rings with nearly
        // equal shares do not get the same key.
        key += QStringLiteral(" %1 %2 %3 %4 %5 %6")
                   .arg(ring.fraction, 0, 'g', 17)
                   .arg(ring.tint.rgba())
                   .arg(ring.lineWidth, 0, 'g', 17)
                   .arg(ring.inset, 0, 'g', 17)
                   .arg(ring.includedFraction.value_or(-1), 0, 'g', 17)
                   .arg(ring.includedTint.rgba());
    }
    paintCached(painter, size(), key, [this, side](QPainter& rings) {
        rings.setBrush(Qt::NoBrush);
        // Qt angles run counter-clockwise from three o'clock in sixteenths of a degree.
        const auto arc = [&](const QRectF& rect, double fraction, const QColor& color, double line) {
            if (fraction <= 0) return;
            rings.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap));
            // A full share is drawn as a closed ellipse, without caps. Otherwise the arc starts at
            // twelve o'clock, 90 * 16, and the negative span makes it run clockwise: 0.25 gives
            // -1440.
            if (fraction >= 1)
                rings.drawEllipse(rect);
            else
                rings.drawArc(rect, 90 * 16, -int(std::lround(fraction * 360 * 16)));
        };
        for (const Ring& ring : rings_) {
            const QRectF rect = circle(side, ring);
            if (rect.width() <= 0) continue;
            rings.setPen(QPen(track_, ring.lineWidth, Qt::SolidLine, Qt::FlatCap));
            rings.drawEllipse(rect);
            arc(rect, drawnFraction(ring), ring.tint, ring.lineWidth);
            // Drawn after the fill, because it covers the first part of the same arc.
            arc(rect, drawnIncludedFraction(ring), ring.includedTint, ring.lineWidth);
        }
    });
}

}  // namespace tallimo
