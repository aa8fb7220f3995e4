#pragma once
// Colours outside the fixed palette that views share: the system's red and orange that a metric
// turns to as it fills up, the tertiary text colour, and each service's tint for an appearance.
#include <QColor>

#include "core/app/presentation/ServiceStyle.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "ui/components/Theme.h"

namespace tallimo {

class StatusColors {
public:
    StatusColors() = delete;
    static QColor systemRed(ThemeAppearance appearance);
    static QColor systemOrange(ThemeAppearance appearance);
    /// Tertiary text: the primary text colour, faded.
    static QColor tertiaryText(ThemeAppearance appearance);
    /// The service's tint; services without a colour of their own take the primary text colour at
    /// their opacity, so they follow light and dark.
    static QColor serviceTint(UsageProvider provider, ThemeAppearance appearance);
    /// The colour of a metric: red from 95 %, orange from 80 %, else `tint`.
    static QColor levelColor(UsageLevel level, const QColor& tint, ThemeAppearance appearance);
    /// The same for text: the theme's warning and danger text colours, which keep 4.5:1 on the
    /// backgrounds where the bright meter colours do not.
    static QColor levelTextColor(UsageLevel level, const QColor& tint, ThemeAppearance appearance);
    static QColor fromRgb(const RgbColor& color);
    /// `color` with its opacity multiplied by `opacity`.
    static QColor withOpacity(QColor color, double opacity);
};

}  // namespace tallimo
