#pragma once
// The widget's colours: each service's tint and icon name, and the palettes (background, text,
// accent and meter track) that the widget views draw with, per service and appearance.
#include <string_view>

#include "core/app/presentation/ServiceStyle.h"
#include "widget/timeline/WidgetVocabulary.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

struct UsageWidgetPalette {
    RgbColor background;
    RgbColor foreground;
    RgbColor secondary;
    RgbColor accent;
    RgbColor sessionAccent;
    RgbColor track;

    bool operator==(const UsageWidgetPalette&) const = default;

    static UsageWidgetPalette standard(WidgetRenderColorScheme scheme);
    static UsageWidgetPalette claude(WidgetRenderColorScheme scheme);
    /// Only the Claude medium widget uses this one.
    static UsageWidgetPalette claudeMedium(WidgetRenderColorScheme scheme);
    static UsageWidgetPalette grok(WidgetRenderColorScheme scheme);
    static UsageWidgetPalette kimi(WidgetRenderColorScheme scheme);
};

/// A palette for an appearance; a plain function so contents stay copyable values.
using UsageWidgetPaletteFunction = UsageWidgetPalette (*)(WidgetRenderColorScheme);

/// Claude's orange and the colour of its Fable share.
RgbColor claudeAccentColor();
RgbColor fableAccentColor();

/// The primary text colour of an appearance: dark on light, light on dark.
RgbColor widgetPrimaryColor(WidgetRenderColorScheme scheme);

/// The fill of the service's meters and rings.
RgbColor widgetTint(UsageProvider provider, WidgetRenderColorScheme scheme);
/// Name of the service's mark ("CodexIcon").
std::string_view iconAssetName(UsageProvider provider);
/// Kimi's mark keeps its own colours; every other mark takes the text colour.
bool usesOriginalIconColors(UsageProvider provider);

}  // namespace tallimo
