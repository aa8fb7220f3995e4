/*
 * Converts service palette entries to QColor; the braces fill the struct by position, so their
 * order must match its fields.
 */
#include "widget/views/SmallWidgetLayoutPalette.h"

#include "widget/views/WidgetStyle.h"

namespace tallimo {

SmallWidgetLayoutPalette SmallWidgetLayoutPalette::from(const UsageWidgetPalette& p) {
    return {WidgetStyle::color(p.background), WidgetStyle::color(p.foreground), WidgetStyle::color(p.secondary),
            WidgetStyle::color(p.accent), WidgetStyle::color(p.track)};
}

}  // namespace tallimo
