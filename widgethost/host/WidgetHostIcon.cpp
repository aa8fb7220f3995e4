#include "widgethost/host/WidgetHostIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace tallimo {

namespace {

// The tile colour of the gauge's face, and the badge's surface.
const QColor kBadgeInk(0x10, 0x28, 0x3b);
const QColor kBadgeFace(Qt::white);

// Drawn afresh for every size the tray or a dialog asks for, so the badge stays on whole pixels at
// 22 px as at 2x.
class BadgedEngine final : public QIconEngine {
public:
    QIconEngine* clone() const override { return new BadgedEngine; }
    QString key() const override { return QStringLiteral("tallimo-widgets"); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        const double size = std::min(rect.width(), rect.height());
        gauge().render(painter, QRectF(0, 0, size, size));
        // A ring cut around the badge keeps it apart from the gauge at small sizes.
        const QRectF badge = widgetHostBadgeRect(size);
        const double ring = std::max(1.0, size / 22);
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::black);
        painter->drawEllipse(badge.adjusted(-ring, -ring, ring, ring));
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->setBrush(kBadgeFace);
        painter->drawEllipse(badge);
        // Four tiles, the widgets.
        const double tile = std::round(badge.width() * 0.26 * 2) / 2;
        const double gap = std::max(1.0, std::round(badge.width() * 0.1));
        const double span = 2 * tile + gap;
        const QPointF origin(badge.center().x() - span / 2, badge.center().y() - span / 2);
        painter->setBrush(kBadgeInk);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 2; ++column) {
                painter->drawRect(
                    QRectF(origin.x() + column * (tile + gap), origin.y() + row * (tile + gap), tile, tile));
            }
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), size * scale), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

private:
    static QSvgRenderer& gauge() {
        static QSvgRenderer renderer(QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg"));
        return renderer;
    }
};

}  // namespace

QRectF widgetHostBadgeRect(double size) {
    // Half the icon wide, flush with its lower right corner, on whole pixels.
    const double side = std::round(size * 0.5);
    return {size - side, size - side, side, side};
}

QIcon widgetHostIcon() {
    static const QIcon badged(new BadgedEngine);
    return badged;
}

}  // namespace tallimo
