/*
 * Paints the Claude medium widget's backdrop and lays its content out over it. The constructor
 * fixes the palette, the dark flag and the margin; each paint then reads the current size, so a
 * resized widget moves its mark.
 */
#include "quorvel/views/medium/ClaudeMediumWidgetBackground.h"

#include <QPainter>

#include "quorvel/views/WidgetStyle.h"

namespace tallimo {

ClaudeMediumWidgetBackground::ClaudeMediumWidgetBackground(const UsageWidgetPalette& palette,
                                                           const WidgetRenderEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      palette_(palette),
      dark_(environment.colorScheme == WidgetRenderColorScheme::dark),
      content_(new QVBoxLayout(this)) {
    const int m = environment.contentMargin;
    content_->setContentsMargins(m, m, m, m);
    content_->setSpacing(0);
}

// For a 364 by 170 widget this gives x 280 and y 92, so the box ends at 376 and 188.
QRectF ClaudeMediumWidgetBackground::watermarkRect(const QSizeF& size) {
    return QRectF(size.width() - 96 + 12, size.height() - 96 + 18, 96, 96);
}

void ClaudeMediumWidgetBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), WidgetStyle::color(palette_.background));
    painter.setClipRect(rect());
    // Set after the fill, so the background stays opaque and just the mark is faint.
    painter.setOpacity(0.06);
    WidgetStyle::paintServiceWatermark(painter, watermarkRect(size()), WidgetUsageProvider::claude,
                                       WidgetStyle::color(palette_.foreground), dark_, false);
}

}  // namespace tallimo
