#pragma once
// What every widget view draws with: the render environment (appearance, locale, time zone and the
// entry's moment) resolved once at the root, colours of the content model as Qt colours, the
// system font at the sizes the views name, and the service marks.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>

#include <string>

#include "widget/content/ProviderWidgetContent.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class WidgetStyle {
public:
    WidgetStyle() = delete;

    /// The environment as the views below the root read it: the entry's configured appearance
    /// wins over the host's, and an empty locale or time zone is the user's.
    static WidgetRenderEnvironment resolved(const WidgetRenderEnvironment& environment, const UsageEntry& entry);

    static QColor color(const RgbColor& color);
    static QColor withOpacity(QColor color, double opacity);
    static QString text(const std::string& utf8);
    /// A title of the content model: its translation when the string table has one.
    static QString title(const std::string& key);

    /// The system font at `size` points (sizes are device-independent pixels in the widget).
    static QFont font(double size, QFont::Weight weight = QFont::Normal);
    static QFont monospacedDigits(QFont font);

    /// The palette of `content` for the environment's appearance.
    static UsageWidgetPalette palette(const ProviderWidgetContent& content, const WidgetRenderEnvironment& environment);
    static QColor tint(UsageProvider provider, const WidgetRenderEnvironment& environment);

    /// The service's mark in `rect`: Kimi's in its own colours, every other one as a badge in
    /// `templateColor` with its letters cut out in `knockout`.
    static void paintServiceMark(QPainter& painter, const QRectF& rect, UsageProvider provider,
                                 const QColor& templateColor, const QColor& knockout, bool dark, bool originalColors);
    /// The service's mark as a faint watermark: the badge's outline and letters, in the service's own
    /// colour for Kimi and in `color` for every other one (a filled badge would read as a block).
    static void paintServiceWatermark(QPainter& painter, const QRectF& rect, UsageProvider provider,
                                      const QColor& color, bool dark, bool originalColors);
};

}  // namespace tallimo
