/*
 * Paints the background and optional watermark behind a connection's widget and owns the layout
 * that derived views fill. The palette, watermark and dark flag are settled in the constructor and
 * read again at each paint, so a changed environment needs a new surface.
 */
#include "widget/views/ProviderWidgetSurface.h"

#include <QPainter>

#include "widget/views/WidgetStyle.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"

namespace tallimo {

// The content layout is installed before this constructor returns, so a derived constructor can
// add to contentLayout() straight away.
ProviderWidgetSurface::ProviderWidgetSurface(const ProviderWidgetContent& data,
                                             const WidgetRenderEnvironment& environment,
                                             std::optional<Watermark> watermark, QWidget* parent)
    : QWidget(parent),
      palette_(WidgetStyle::palette(data, environment)),
      watermark_(std::move(watermark)),
      dark_(environment.colorScheme == WidgetRenderColorScheme::dark),
      content_(new QVBoxLayout) {
    const int m = environment.contentMargin;
    content_->setContentsMargins(m, m, m, m);
    content_->setSpacing(0);
    content_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setLayout(content_);
}

// In a 170 by 170 surface the defaults give x = 170 - 120 + 20 = 70 and y = 170 - 120 + 16 = 66,
// so the box ends at 190 and 186, beyond both edges.
QRectF ProviderWidgetSurface::watermarkRect(const QSizeF& size, double side, QPointF overhang) {
    return QRectF(size.width() - side + overhang.x(), size.height() - side + overhang.y(), side, side);
}

ProviderWidgetSurface::Watermark ProviderWidgetSurface::cursorWatermark(double side,
                                                                        const WidgetRenderEnvironment& environment) {
    // The explicit false overrides the provider's colour rule so that the given secondary colour
    // is used. A side of 200 gives an overhang of 40 and 28.
    return {UsageProvider::cursor,
            0.16,
            false,
            side,
            QPointF(0.2 * side, 0.14 * side),
            WidgetStyle::color(UsageWidgetPalette::standard(environment.colorScheme).secondary)};
}

void ProviderWidgetSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), WidgetStyle::color(palette_.background));
    if (!watermark_) return;
    painter.setClipRect(rect());
    // Set after the background is filled, so only the mark becomes faint and the background stays
    // opaque.
    painter.setOpacity(watermark_->opacity);
    const bool original = watermark_->originalColors.value_or(usesOriginalIconColors(watermark_->provider));
    WidgetStyle::paintServiceWatermark(
        painter, watermarkRect(size(), watermark_->side, watermark_->overhang), watermark_->provider,
        watermark_->color.value_or(WidgetStyle::color(palette_.foreground)), dark_, original);
}

void linkWidgetAccount(QWidget* block, const ProviderUsageItem& item) {
    // Without an appURL the block is left untouched.
    if (item.appURL) setWidgetLink(block, QString::fromStdString(*item.appURL));
}

}  // namespace tallimo
