/*
 * Converts a usage palette's colours to Qt colours, listed in the order in which the result type
 * takes them.
 */
#include "quorvel/views/SmallWidgetLayoutPalette.h"

#include "quorvel/views/WidgetStyle.h"

namespace tallimo {

SmallWidgetLayoutPalette SmallWidgetLayoutPalette::from(const UsageWidgetPalette& p) {
    return {WidgetStyle::color(p.background), WidgetStyle::color(p.foreground), WidgetStyle::color(p.secondary),
            WidgetStyle::color(p.accent), WidgetStyle::color(p.track)};
}

}  // namespace tallimo
