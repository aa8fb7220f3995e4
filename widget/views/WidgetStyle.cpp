/*
 * Turns the content model's colours, strings and sizes into Qt values and paints the service
 * marks. Views take their colours from the palette and tint here, which depend on the
 * environment's colour scheme, so the environment should be resolved before they are asked for.
 * Both mark painters describe their shape at the origin and leave placing and keeping it to
 * paintCached.
 */
#include "widget/views/WidgetStyle.h"

#include <cmath>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/components/StatusColors.h"
#include "widget/views/WidgetPaintCache.h"

namespace tallimo {

WidgetRenderEnvironment WidgetStyle::resolved(const WidgetRenderEnvironment& environment, const UsageEntry& entry) {
    WidgetRenderEnvironment out = environment;
    // Any configured scheme other than light or dark leaves the host's in place.
    if (entry.colorScheme == WidgetColorScheme::light) out.colorScheme = WidgetRenderColorScheme::light;
    if (entry.colorScheme == WidgetColorScheme::dark) out.colorScheme = WidgetRenderColorScheme::dark;
    if (out.locale.empty()) out.locale = currentLocale();
    if (out.timeZone.empty()) out.timeZone = currentTimeZone();
    return out;
}

QColor WidgetStyle::color(const RgbColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QColor WidgetStyle::withOpacity(QColor c, double opacity) {
    // The opacity multiplies the alpha the colour already has: 0.5 at an opacity of 0.2 becomes
    // 0.1.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QString WidgetStyle::text(const std::string& utf8) { return QString::fromStdString(utf8); }

QString WidgetStyle::title(const std::string& key) { return QString::fromStdString(localized(key)); }

// Sizes are rounded to whole pixels, 21.28 to 21, and held at 1 or more, since Qt takes only
// positive pixel sizes. Setting a pixel size matters to WidgetText, whose fitting leaves a font
// without one as it is.
QFont WidgetStyle::font(double size, QFont::Weight weight) {
    QFont f = Fonts::exact(std::max(1, static_cast<int>(std::lround(size))), weight);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return f;
}

QFont WidgetStyle::monospacedDigits(QFont f) { return Fonts::monospacedDigits(std::move(f)); }

UsageWidgetPalette WidgetStyle::palette(const ProviderWidgetContent& content,
                                        const WidgetRenderEnvironment& environment) {
    return content.palette(environment.colorScheme);
}

QColor WidgetStyle::tint(UsageProvider provider, const WidgetRenderEnvironment& environment) {
    return color(widgetTint(provider, environment.colorScheme));
}

void WidgetStyle::paintServiceMark(QPainter& painter, const QRectF& rect, UsageProvider provider,
                                   const QColor& templateColor, const QColor& knockout, bool dark,
                                   bool originalColors) {
    // The area starts at the origin because paintCached has already moved the painter to the
    // rectangle's corner; adding the position here would shift the mark twice.
    const QRectF area(QPointF(0, 0), rect.size());
    const auto draw = [&](QPainter& mark) {
        if (originalColors) {
            ProviderIcon::paint(mark, area, provider, ThemeAppearance{dark, false});
            return;
        }
        // The monogram is passed with its length, so it needs no terminating null.
        const auto& style = serviceStyle(provider);
        MonogramBadge::paint(mark, area, QString::fromUtf8(style.monogram.data(), int(style.monogram.size())),
                             templateColor, knockout);
    };
    // The key holds the inputs of both branches and the size, but not the position, so equal marks
    // in different places share one picture. A new input to the drawing must be added here too.
    paintCached(painter, rect,
                QStringLiteral("mark %1 %2 %3 %4 %5 %6x%7")
                    .arg(int(provider))
                    .arg(templateColor.rgba())
                    .arg(knockout.rgba())
                    .arg(dark)
                    .arg(originalColors)
                    .arg(area.width())
                    .arg(area.height()),
                draw);
}

void WidgetStyle::paintServiceWatermark(QPainter& painter, const QRectF& rect, UsageProvider provider,
                                        const QColor& color, bool dark, bool originalColors) {
    // A service drawn in its own colours keeps its colour in the watermark, but as the outlined
    // mark: its filled badge at a few percent opacity read as a pale square.
    const QColor ink = originalColors ? StatusColors::serviceTint(provider, ThemeAppearance{dark, false}) : color;
    const auto& style = serviceStyle(provider);
    const QRectF area(QPointF(0, 0), rect.size());
    const auto draw = [&](QPainter& mark) {
        // The outline scales with the mark and is inset by half its width to stay inside the area:
        // 50 wide gives a line of 3 and a box of 47.
        const double line = area.width() * 0.06;
        const QRectF box = area.adjusted(line / 2, line / 2, -line / 2, -line / 2);
        mark.setBrush(Qt::NoBrush);
        mark.setPen(QPen(ink, line));
        // The radius follows the inset box, the path the pen is centred on, rather than the full
        // area.
        const double radius = MonogramBadge::cornerRadius(box.width());
        mark.drawRoundedRect(box, radius, radius);
        QFont font = WidgetStyle::font(area.height() * 0.42, QFont::Bold);
        mark.setFont(font);
        mark.drawText(area, Qt::AlignCenter, QString::fromUtf8(style.monogram.data(), int(style.monogram.size())));
    };
    // The dark and original colour flags affect only the ink, so the ink's value stands for them
    // in the key; the monogram follows from the provider.
    paintCached(
        painter, rect,
        QStringLiteral("watermark %1 %2 %3x%4").arg(int(provider)).arg(ink.rgba()).arg(area.width()).arg(area.height()),
        draw);
}

}  // namespace tallimo
