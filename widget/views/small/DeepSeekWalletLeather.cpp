/*
 * Draws the wallet's leather and shapes its pocket from little more than a rectangle and the dark
 * flag. paint lays down the gradient, strokes the cached grain path at the origins tileOrigins
 * gives, scaled by grainScale, and ends with the vignette. The grain is made once in tile units
 * and reused at every size.
 */
#include "widget/views/small/DeepSeekWalletLeather.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>

namespace tallimo {

double DeepSeekWalletLeather::nextGrainValue(std::uint64_t& state) {
    // Unsigned overflow wraps by definition, which this step relies on. The upper 32 bits are then
    // divided by 2^32 - 1, so the range includes 1 as well as 0.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 32) / 4294967295.0;
}

const QPainterPath& DeepSeekWalletLeather::grainPath() {
    // A function-local static is built exactly once, also when two renders reach it together.
    static const QPainterPath path = [] {
        QPainterPath p;
        std::uint64_t state = 0xDEE5EE;
        for (int row = 0; row < 64; ++row) {
            for (int column = 0; column < 84; ++column) {
                // The four draws feed position and size in a fixed order; one draw more or less
                // would change the marks that follow.
                const double a = nextGrainValue(state);
                const double b = nextGrainValue(state);
                const double c = nextGrainValue(state);
                const double d = nextGrainValue(state);
                // Odd rows shift by half the 6-unit column step. 84 columns cover 504 units and 64
                // rows 512, enough for the 500-unit tile.
                const double x = 6.0 * column + (row % 2 ? 3 : 0) + 2 * a;
                const double y = 8.0 * row + 3 * b;
                const double mw = 2 + 2.5 * c;
                const double mh = 4 + 4 * d;
                p.moveTo(x, y);
                p.quadTo(x + 0.9 * mw, y - 1, x + mw, y + 0.45 * mh);
                p.quadTo(x + 1.15 * mw, y + 0.8 * mh, x + 0.45 * mw, y + mh);
                p.quadTo(x - 0.8 * mw, y + 0.95 * mh, x - 0.35 * mw, y + 0.55 * mh);
                p.quadTo(x - 0.5 * mw, y + 0.1 * mh, x, y);
                p.closeSubpath();
            }
        }
        return p;
    }();
    return path;
}

double DeepSeekWalletLeather::grainScale(const QSizeF& size) { return std::min(size.width(), size.height()) / kTile; }

// A frame of 400 by 250 has scale 0.5 and measures 800 by 500 grain units, giving origins at x 0
// and 500. An empty frame gives none.
std::vector<QPointF> DeepSeekWalletLeather::tileOrigins(const QSizeF& size) {
    std::vector<QPointF> origins;
    const double scale = grainScale(size);
    if (!(scale > 0)) return origins;
    const double w = size.width() / scale;
    const double h = size.height() / scale;
    if (!(h > 0)) return origins;
    for (double y = 0; y == 0 || y < h; y += kTile) {
        if (!(w > 0)) continue;
        for (double x = 0; x == 0 || x < w; x += kTile) origins.emplace_back(x, y);
    }
    return origins;
}

void DeepSeekWalletLeather::paint(QPainter& painter, const QRectF& rect, bool dark) {
    if (rect.isEmpty()) return;
    painter.save();
    // Intersecting keeps a clip the caller has set, which the pocket's repaint depends on.
    painter.setClipRect(rect, Qt::IntersectClip);
    QLinearGradient base(rect.topLeft(), rect.bottomRight());
    const auto grey = [](double white, double alpha = 1) {
        return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
    };
    base.setColorAt(0, dark ? grey(0.055) : grey(0.97));
    base.setColorAt(1, dark ? grey(0.018) : grey(0.89));
    painter.fillRect(rect, base);

    const double scale = grainScale(rect.size());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const QPointF& origin : tileOrigins(rect.size())) {
        painter.save();
        painter.translate(rect.topLeft());
        painter.scale(scale, scale);
        painter.translate(origin);
        painter.setPen(QPen(grey(0, dark ? 0.65 : 0.1), 0.9));
        painter.drawPath(grainPath());
        // The second, lighter stroke sits slightly down and right of the dark one, which gives the
        // marks relief.
        painter.translate(0.65, 0.35);
        painter.setPen(QPen(grey(1, dark ? 0.045 : 0.3), 0.55));
        painter.drawPath(grainPath());
        painter.restore();
    }

    QRadialGradient vignette(rect.topLeft(), std::max(rect.width(), rect.height()));
    vignette.setColorAt(0, Qt::transparent);
    vignette.setColorAt(1, grey(0, dark ? 0.3 : 0.04));
    painter.fillRect(rect, vignette);
    painter.restore();
}

// Control points level with the ends let the curves leave and meet the straight edges without a
// kink. At height 200 the lip is at 109.44 and the tab at 97.92.
QPainterPath DeepSeekWalletLeather::pocket(const QRectF& r) {
    const double x = r.left(), y = r.top(), w = r.width(), h = r.height();
    const double lip = 0.5472 * h, tab = 0.4896 * h;
    QPainterPath p;
    p.moveTo(x, y + lip);
    p.lineTo(x + 0.095 * w, y + lip);
    p.cubicTo(x + 0.145 * w, y + lip, x + 0.185 * w, y + tab, x + 0.245 * w, y + tab);
    p.lineTo(x + 0.745 * w, y + tab);
    p.cubicTo(x + 0.805 * w, y + tab, x + 0.845 * w, y + lip, x + 0.89 * w, y + lip);
    p.lineTo(x + w, y + lip);
    p.lineTo(x + w, y + h);
    p.lineTo(x, y + h);
    p.closeSubpath();
    return p;
}

}  // namespace tallimo
