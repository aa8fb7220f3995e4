#include "widgethost/widgetkit/WidgetRenderer.h"

#include <memory>

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "core/platform/Text.h"

namespace tallimo {

WidgetRenderEnvironment widgetRenderEnvironment(const WidgetKindDescriptor& descriptor, WidgetFamily family,
                                                WidgetRenderColorScheme colorScheme, Date entryDate) {
    WidgetRenderEnvironment environment;
    environment.family = family;
    environment.contentMargin = descriptor.keepsContentMargins ? kWidgetContentMargin : 0;
    environment.colorScheme = colorScheme;
    environment.locale = currentLocale();
    environment.timeZone = currentTimeZone();
    environment.entryDate = entryDate;
    return environment;
}

QImage renderWidgetEntry(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                         const WidgetRenderEnvironment& environment, double scale, bool rounded) {
    const WidgetSize size = widgetSize(environment.family);
    QImage image(QSize(size.width, size.height) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    if (!descriptor.makeView) return image;

    std::unique_ptr<QWidget> view(descriptor.makeView(entry, environment));
    if (!view) return image;
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->setFixedSize(size.width, size.height);
    view->ensurePolished();
    view->show();  // lays the children out; never reaches a screen

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (rounded) {
        QPainterPath corners;
        corners.addRoundedRect(QRectF(0, 0, size.width, size.height), kWidgetCornerRadius, kWidgetCornerRadius);
        painter.setClipPath(corners);
    }
    view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

}  // namespace tallimo
