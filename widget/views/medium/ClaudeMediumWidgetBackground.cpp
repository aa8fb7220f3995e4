/*
 * Supplies the shared surface with a minimal content, just the entry and the Claude medium
 * palette, since the metrics are built separately by the layout placed on top.
 */
#include "widget/views/medium/ClaudeMediumWidgetBackground.h"

namespace tallimo {
namespace {

ProviderWidgetContent claudeMediumContent(const UsageEntry& entry) {
    ProviderWidgetContent content;
    content.entry = entry;
    // Stores the palette function, not a palette, so the colours can still be picked per colour
    // scheme.
    content.palette = &UsageWidgetPalette::claudeMedium;
    return content;
}

}  // namespace

ClaudeMediumWidgetBackground::ClaudeMediumWidgetBackground(const UsageEntry& entry,
                                                           const WidgetRenderEnvironment& environment, QWidget* parent)
    : ProviderWidgetSurface(claudeMediumContent(entry), environment, watermark(), parent) {}

// Static because it is called for the base constructor's arguments, before the object exists.
ProviderWidgetSurface::Watermark ClaudeMediumWidgetBackground::watermark() {
    return Watermark{UsageProvider::claude, 0.06, false, 96, QPointF(12, 18)};
}

}  // namespace tallimo
