/*
 * Draws one metric as a ring with its percentage in the middle. The constructor settles the
 * fraction, the text and the colours once, and painting only reads them. The track and the arc go
 * through paintCached, so repeated drawings share one picture, while the figure is drawn straight
 * onto the widget afterwards.
 */
#include "widget/views/WidgetMetricRing.h"

#include <QPainter>

#include <algorithm>

#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetPaintCache.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

// The style member is declared first and so initialised first: the tint reads its ring colour from
// the member, because the parameter has been moved from by then.
WidgetMetricRing::WidgetMetricRing(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                   const WidgetRenderEnvironment& environment, int side, Style style, QWidget* parent)
    : QWidget(parent),
      style_(std::move(style)),
      fraction_(meterFraction(data.entry.highlightMetric, metric.usedPercent)),
      text_(WidgetMetricValue::text(metric, data.entry.highlightMetric, environment.locale)),
      track_(WidgetStyle::color(WidgetStyle::palette(data, environment).track)),
      tint_(style_.ringColor.value_or(WidgetStyle::tint(data.item().provider, environment))),
      textColor_(WidgetStyle::color(WidgetStyle::palette(data, environment).foreground)) {
    if (side > 0)
        setFixedSize(side, side);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(WidgetStyle::title(metric.title));
    setAccessibleDescription(text_);
}

// Gaps of 12 are taken off before the width is shared out. For 3 rings in 200 x 100 that gives
// (200 - 24) / 3 = 58.67 against a height limit of 66, so the side is 58.
int WidgetMetricRing::side(double width, double height, int count) {
    const double perRing = (width - 12.0 * std::max(count - 1, 0)) / std::max(count, 1);
    return int(std::max(0.0, std::min({76.0, perRing, height - 34})));
}

void WidgetMetricRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::max(0, std::min(width(), height()));
    if (s <= 0) return;
    const double line = style_.lineFactor * s;
    const QRectF square((width() - s) / 2, (height() - s) / 2, s, s);
    // A pen is centred on its path, so the path is inset by half the stroke: at a side of 100 the
    // line is 8.5 and the circle 91.5 across.
    const QRectF circle = square.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    // Everything the lambda below reads has to be in this key, or a ring would show another one's
    // picture.
    const QString key = QStringLiteral("ring %1x%2 %3 %4 %5 %6")
                            .arg(width())
                            .arg(height())
                            .arg(line, 0, 'g', 17)
                            .arg(track_.rgba())
                            .arg(tint_.rgba())
                            .arg(fraction_, 0, 'g', 17);
    paintCached(painter, size(), key, [&](QPainter& ring) {
        ring.setBrush(Qt::NoBrush);
        ring.setPen(QPen(track_, line, Qt::SolidLine, Qt::FlatCap));
        ring.drawEllipse(circle);
        // A round cap would leave a dot even for an empty arc, hence the test. A negative span
        // runs clockwise: 0.25 gives -1440, from twelve to three o'clock.
        if (fraction_ > 0) {
            ring.setPen(QPen(tint_, line, Qt::SolidLine, Qt::RoundCap));
            // Qt angles run counter-clockwise from three o'clock in sixteenths of a degree.
            ring.drawArc(circle, 90 * 16, -int(std::lround(fraction_ * 360 * 16)));
        }
    });
    // The clamp needs a minimum no larger than the maximum. The figure then shrinks, to half its
    // size at the least, to stay within 70 % of the side.
    const double size = std::clamp(style_.fontFactor * s, style_.minimumFontSize, style_.maximumFontSize);
    const QFont font = WidgetText::fitted(
        text_, WidgetStyle::monospacedDigits(WidgetStyle::font(size, QFont::DemiBold)), 0.7 * s, 0.5);
    painter.setFont(font);
    painter.setPen(textColor_);
    painter.drawText(square, Qt::AlignCenter, text_);
}

}  // namespace tallimo
