/*
 * Takes a widget entry through the kind's view factory to a laid-out widget and on to an image,
 * without showing a window. The redacted variant builds the same view first, but only as the
 * source of the shapes it returns. Layout takes its size from the environment's family and the
 * image from the family passed to the drawing call, so both must name the same one for the view to
 * fill the image.
 */
#include "widgethost/widgetkit/WidgetRenderer.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include <deque>

#include "core/platform/Text.h"
#include "widgethost/widgetkit/RedactedWidgetView.h"

namespace tallimo {

namespace {

// Laid out at the family's size as showing lays a window out, each layout after its parent's, but
// never shown: showing a window, even one marked not to show on screen, makes a window of the
// platform for it, and the host drew every widget anew each minute.
void layOut(QWidget& view, WidgetFamily family) {
    const WidgetSize size = widgetSize(family);
    view.setFixedSize(size.width, size.height);
    // Polishing comes before the layouts run because the style and font it settles affect the size
    // hints they read.
    view.ensurePolished();
    std::deque<QWidget*> pending{&view};
    while (!pending.empty()) {
        QWidget* widget = pending.front();
        pending.pop_front();
        // Activating a layout sets the geometry of the widgets in it. Taking from the front of the
        // queue and adding children at the back means an inner layout divides its space only after
        // the outer one has assigned it.
        if (QLayout* layout = widget->layout()) layout->activate();
        for (QObject* child : widget->children()) {
            auto* inner = qobject_cast<QWidget*>(child);
            // A child that is a window of its own has no place in this view's geometry, so it and
            // everything inside it are left alone.
            if (inner && !inner->isWindow()) pending.push_back(inner);
        }
    }
}

}  // namespace

WidgetRenderEnvironment widgetRenderEnvironment(const WidgetKindDescriptor& descriptor, WidgetFamily family,
                                                WidgetRenderColorScheme colorScheme, Date entryDate) {
    // The preview flag is not set here and stays false unless the caller changes it on the result.
    WidgetRenderEnvironment environment;
    environment.family = family;
    environment.contentMargin = descriptor.keepsContentMargins ? kWidgetContentMargin : 0;
    environment.colorScheme = colorScheme;
    environment.locale = currentLocale();
    environment.timeZone = currentTimeZone();
    environment.entryDate = entryDate;
    return environment;
}

std::unique_ptr<QWidget> makeWidgetView(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                                        const WidgetRenderEnvironment& environment) {
    if (!descriptor.makeView) return nullptr;
    std::unique_ptr<QWidget> view(descriptor.makeView(entry, environment));
    if (view) layOut(*view, environment.family);
    return view;
}

std::unique_ptr<QWidget> makeRedactedWidgetView(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                                                const WidgetRenderEnvironment& environment) {
    const auto sample = makeWidgetView(descriptor, entry, environment);
    if (!sample) return nullptr;
    // The sample is destroyed when this function returns, so the redacted view must take all it
    // needs from it during construction.
    auto redacted = std::make_unique<RedactedWidgetView>(*sample, environment.colorScheme);
    layOut(*redacted, environment.family);
    return redacted;
}

QImage renderWidgetView(QWidget* view, WidgetFamily family, double scale, bool rounded) {
    QImage image;
    renderWidgetView(view, family, scale, rounded, image);
    return image;
}

void renderWidgetView(QWidget* view, WidgetFamily family, double scale, bool rounded, QImage& image) {
    const WidgetSize size = widgetSize(family);
    // In device pixels: 170 by 170 points at a scale of 1.5 gives 255 by 255.
    const QSize pixels = QSize(size.width, size.height) * scale;
    if (image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    // With the ratio set, the painter works in points, so the clip and the view need no scaling of
    // their own. It is set on each call, so a changed ratio alone does not require new pixels.
    image.setDevicePixelRatio(scale);
    // A reused image still holds the previous drawing, which would show through wherever the view
    // leaves pixels unpainted or the clip cuts them off. Clearing before the null check also makes
    // a missing view give a fully transparent image.
    image.fill(Qt::transparent);
    if (!view) return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (rounded) {
        QPainterPath corners;
        corners.addRoundedRect(QRectF(0, 0, size.width, size.height), kWidgetCornerRadius, kWidgetCornerRadius);
        painter.setClipPath(corners);
    }
    view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
}

QImage renderWidgetEntry(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                         const WidgetRenderEnvironment& environment, double scale, bool rounded) {
    const auto view = makeWidgetView(descriptor, entry, environment);
    return renderWidgetView(view.get(), environment.family, scale, rounded);
}

}  // namespace tallimo
