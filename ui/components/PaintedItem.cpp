/*
 * Renders a widget tree into a device whose paint engine draws nothing and turns each call into a
 * PaintedItem. QWidget::render drives the painters, the engine's draw methods sort the calls into
 * text, fills and pictures, and one shared helper places and clips them on the page. Opacity
 * effects are switched off around the render, because they would turn their widget into a single
 * picture, and are multiplied into the finished items afterwards. Items keep raw widget pointers,
 * so they are good only as long as those widgets live.
 */
#include "ui/components/PaintedItem.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallimo {
namespace {

// A paint engine that draws nothing and keeps what it was asked to draw. It takes every feature, so
// the painter hands it text, transforms and shapes as they are instead of breaking them down.
class RecordingEngine final : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    std::vector<PaintedItem> items;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // Nothing is cached on a state change: pen, brush, opacity and transform are read at the
    // moment something is drawn.
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF& origin, const QTextItem& run) override {
        if (run.text().trimmed().isEmpty()) return;
        const QFontMetricsF metrics(run.font());
        // The origin lies on the baseline, and so does the zero point of tightBoundingRect, so
        // moving the rectangle is enough. The line box below has to start one ascent higher.
        const QRectF ink = shown(metrics.tightBoundingRect(run.text()).translated(origin));
        if (ink.isEmpty()) return;
        PaintedItem item;
        item.kind = PaintedItem::Kind::text;
        item.widget = painting();
        item.area = ink;
        item.line = shown(QRectF(origin.x(), origin.y() - metrics.ascent(), run.width(), metrics.height()));
        item.text = run.text();
        item.font = run.font();
        // The painter's opacity goes into the colour: a pen alpha of 0.8 at opacity 0.5 is
        // recorded as 0.4.
        QColor color = painter()->pen().color();
        color.setAlphaF(color.alphaF() * static_cast<float>(painter()->opacity()));
        item.color = color;
        items.push_back(std::move(item));
    }

    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i) fill(rects[i]);
    }
    void drawPath(const QPainterPath& path) override { fill(path.boundingRect()); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        // An open line encloses no surface, and neither do fewer than three points.
        if (mode == PolylineMode || count < 3) return;
        QPolygonF polygon;
        for (int i = 0; i < count; ++i) polygon << points[i];
        fill(polygon.boundingRect());
    }
    void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source) override {
        picture(target, pixmap.toImage(), source);
    }
    void drawImage(const QRectF& target, const QImage& image, const QRectF& source, Qt::ImageConversionFlags) override {
        picture(target, image, source);
    }
    void drawTiledPixmap(const QRectF& target, const QPixmap&, const QPointF&) override { fill(target); }

private:
    const QWidget* painting() const { return dynamic_cast<const QWidget*>(painter()->device()); }

    // `local` (the painter's coordinates) on the page, cut to the painter's clip and to what the
    // widget being painted shows.
    QRectF shown(const QRectF& local) const {
        // mapRect yields the upright box around a rotated shape. The painter's clip is in local
        // coordinates and needs the same transform; the system clip is already in device
        // coordinates.
        QRectF area = state->transform().mapRect(local);
        if (painter()->hasClipping()) area &= state->transform().mapRect(painter()->clipBoundingRect());
        if (!systemClip().isEmpty()) area &= QRectF(systemClip().boundingRect());
        return area;
    }

    void fill(const QRectF& local) {
        const QBrush brush = painter()->brush();
        // Shapes with an outline only leave no item. Nearly invisible solid fills are dropped too:
        // alpha 0.2 at opacity 0.2 makes 0.04, below the limit.
        if (brush.style() == Qt::NoBrush) return;
        if (brush.style() == Qt::SolidPattern && brush.color().alphaF() * painter()->opacity() < 0.05) return;
        const QRectF area = shown(local);
        if (area.isEmpty()) return;
        PaintedItem item;
        item.kind = PaintedItem::Kind::fill;
        item.widget = painting();
        item.area = area;
        // A gradient or texture has no single colour, so its item carries an invalid one.
        item.color = brush.style() == Qt::SolidPattern ? brush.color() : QColor();
        items.push_back(std::move(item));
    }

    void picture(const QRectF& target, const QImage& image, const QRectF& source) {
        const QRectF area = shown(target);
        if (area.isEmpty()) return;
        PaintedItem item;
        item.kind = PaintedItem::Kind::picture;
        item.widget = painting();
        item.area = area;
        // One colour over every pixel that shows (a tinted symbol), or none.
        const QImage pixels = image.copy(source.toAlignedRect()).convertToFormat(QImage::Format_ARGB32);
        // Stays invalid until the first pixel that counts; each later pixel is compared with that
        // first one, not with its neighbour.
        QColor one;
        int most = 0;
        bool single = true;
        for (int y = 0; y < pixels.height() && single; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb pixel = line[x];
                // Faint edge pixels say little about the tint and are passed over.
                if (qAlpha(pixel) < 64) continue;
                most = std::max(most, qAlpha(pixel));
                // The alpha is forced to full so that only red, green and blue are compared. The
                // differences are summed: from (100, 100, 100) to (108, 108, 108) is 24 and still
                // one colour, while (109, 108, 108) makes 25 and ends the search.
                const QColor color = QColor::fromRgb(pixel | 0xff000000u);
                if (!one.isValid()) {
                    one = color;
                } else if (std::abs(one.red() - color.red()) + std::abs(one.green() - color.green()) +
                               std::abs(one.blue() - color.blue()) >
                           24) {
                    single = false;
                    break;
                }
            }
        }
        if (single && one.isValid()) item.color = one;
        // A strongest alpha of 128 under a painter at 0.5 gives about 0.25; a picture in which no
        // pixel counts gets 0.
        item.opacity = most / 255.0 * painter()->opacity();
        items.push_back(std::move(item));
    }
};

// A page to paint on that shows nothing: its engine records.
class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    RecordingEngine& engine() { return engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                // Pixels to millimetres in whole numbers, 25.4 to the inch: 960 pixels at 96 dpi
                // are 254 mm.
                return size_.width() * 254 / (10 * dpi);
            case PdmHeightMM:
                return size_.height() * 254 / (10 * dpi);
            case PdmNumColors:
                return std::numeric_limits<int>::max();
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return dpi;
            case PdmDevicePixelRatio:
                // A ratio of 1 keeps device and logical pixels the same, so recorded areas need no
                // scaling.
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size_;
    // Mutable because paintEngine() is const yet must hand out an engine that can be written to.
    mutable RecordingEngine engine_;
};

}  // namespace

std::vector<PaintedItem> recordPainting(QWidget& root, const std::function<bool(const QWidget&)>& seenThrough) {
    // A widget under an opacity effect is drawn into a picture first, where no text of it shows: it is
    // recorded without the effect, each of its colours as faint as the effect makes it.
    std::vector<QPointer<QGraphicsOpacityEffect>> dimmed;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    // findChildren leaves out the root, whose own effect counts as well.
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        // An effect that was already off must not be noted, or the loop after the render would
        // turn it on.
        if (!effect || !effect->isEnabled() || (seenThrough && !seenThrough(*widget))) continue;
        dimmed.emplace_back(effect);
        effect->setEnabled(false);
    }
    RecordingDevice device(root.size());
    root.render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    std::vector<PaintedItem> items = std::move(device.engine().items);
    for (const auto& effect : dimmed) {
        // The guarded pointer skips an effect that was deleted during the render.
        if (effect) effect->setEnabled(true);
    }
    if (dimmed.empty()) return items;
    const auto opacityOf = [&](const QWidget* widget) {
        double opacity = 1;
        // Climbs from the painting widget to the root and no further. Only effects switched off
        // above count, since the others have already worked on their picture: 0.5 inside 0.8 gives
        // 0.4.
        for (; widget; widget = widget == &root ? nullptr : widget->parentWidget()) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
            if (effect && std::find(dimmed.begin(), dimmed.end(), effect) != dimmed.end()) opacity *= effect->opacity();
        }
        return opacity;
    };
    for (PaintedItem& item : items) {
        const double opacity = opacityOf(item.widget);
        if (opacity >= 1) continue;
        // A colour alpha of 0.5 under a combined 0.4 becomes 0.2. Items without a valid colour
        // carry the dimming in their opacity alone.
        if (item.color.isValid()) item.color.setAlphaF(static_cast<float>(item.color.alphaF() * opacity));
        item.opacity *= opacity;
    }
    return items;
}

}  // namespace tallimo
