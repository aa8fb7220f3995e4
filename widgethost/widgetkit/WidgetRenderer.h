#pragma once
// Renders one entry of a widget kind into an image the size of its family, with the host's rounded
// corners: what the host shows, what the gallery saves and what tests sample.
#include <QImage>

#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

/// The environment a family is rendered in: its margin (none when the kind draws to its edges).
WidgetRenderEnvironment widgetRenderEnvironment(const WidgetKindDescriptor& descriptor, WidgetFamily family,
                                                WidgetRenderColorScheme colorScheme, Date entryDate);

/// The view of `entry` drawn offscreen at `scale` device pixels per point; transparent outside the
/// rounded corners, or opaque to its square edges when not `rounded` (for a window whose shape cuts
/// the corners). A kind without a view factory renders an empty image.
QImage renderWidgetEntry(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                         const WidgetRenderEnvironment& environment, double scale = 1, bool rounded = true);

}  // namespace tallimo
