#pragma once
// Makes and renders the view of one entry of a widget kind, at the size of its family, with the
// host's rounded corners: what the host shows, what the gallery saves and what tests sample. A
// placeholder entry is drawn redacted (RedactedWidgetView), as the widget platform draws one.
#include <QImage>
#include <QWidget>

#include <memory>

#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

/// The environment a family is rendered in: its margin (none when the kind draws to its edges).
WidgetRenderEnvironment widgetRenderEnvironment(const WidgetKindDescriptor& descriptor, WidgetFamily family,
                                                WidgetRenderColorScheme colorScheme, Date entryDate);

/// The kind's view of `entry`, laid out at the family's size offscreen: never shown, so no window of
/// the platform is made for it; null for a kind without a view factory.
std::unique_ptr<QWidget> makeWidgetView(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                                        const WidgetRenderEnvironment& environment);
/// The placeholder `entry` as the host shows it while a widget knows no entry of its own: its view
/// redacted, laid out the same way; null for a kind without a view factory.
std::unique_ptr<QWidget> makeRedactedWidgetView(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                                                const WidgetRenderEnvironment& environment);

/// `view` (made as above, or none) drawn offscreen at `scale` device pixels per point into an image
/// of `family`'s size; transparent outside the rounded corners, or opaque to its square edges when
/// not `rounded` (for a window whose shape cuts the corners).
QImage renderWidgetView(QWidget* view, WidgetFamily family, double scale = 1, bool rounded = true);
/// The same drawn into `image`, whose pixels are reused when it already has the size, ratio and
/// format the drawing needs and shares them with no other image: a fresh image of a widget's size
/// is a fresh mapping of memory, and the kernel clears every page of it as it is first written.
void renderWidgetView(QWidget* view, WidgetFamily family, double scale, bool rounded, QImage& image);
/// The kind's view of `entry` rendered so (an empty image for a kind without a view factory).
QImage renderWidgetEntry(const WidgetKindDescriptor& descriptor, const WidgetEntry& entry,
                         const WidgetRenderEnvironment& environment, double scale = 1, bool rounded = true);

}  // namespace tallimo
