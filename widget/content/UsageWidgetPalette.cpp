/*
 * Supplies the colours and icon names of the widgets from fixed values, without state. The palette
 * functions share one signature, so a content can store a pointer to one and call it once the
 * appearance is known. They fill UsageWidgetPalette by position (background, foreground,
 * secondary, accent, sessionAccent, track), so reordering its fields would silently swap colours.
 * widgetTint stands apart from the palettes and is chosen by service.
 */
#include "widget/content/UsageWidgetPalette.h"

namespace tallimo {
namespace {

// Channels run from 0 to 255, but alpha is already a fraction. Dividing by 255.0 avoids integer
// division: 217 becomes about 0.851 instead of 0.
RgbColor rgb255(int r, int g, int b, double alpha = 1) { return RgbColor{r / 255.0, g / 255.0, b / 255.0, alpha}; }
// Replaces the alpha rather than scaling it, and works on a copy, so the colour passed in is
// unchanged.
RgbColor withAlpha(RgbColor color, double alpha) {
    color.alpha = alpha;
    return color;
}
// Any scheme other than light is drawn as dark.
bool isLight(WidgetRenderColorScheme scheme) { return scheme == WidgetRenderColorScheme::light; }

}  // namespace

RgbColor claudeAccentColor() { return rgb255(217, 119, 87); }
RgbColor fableAccentColor() { return rgb255(224, 168, 72); }

RgbColor widgetPrimaryColor(WidgetRenderColorScheme scheme) {
    return isLight(scheme) ? RgbColor{0, 0, 0, 0.85} : RgbColor{1, 1, 1, 0.85};
}

// The track is the foreground at low opacity, 0.12 on light and 0.18 on dark, so it changes along
// with the text colour.
UsageWidgetPalette UsageWidgetPalette::standard(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor fg = rgb255(28, 32, 36);
        // Dark enough that 9-pixel captions, whose strokes blend at their edges, read at 4.5:1 as drawn.
        return {rgb255(249, 249, 251), fg, rgb255(80, 84, 92), fg, RgbColor{0.82, 0.32, 0.16, 1}, withAlpha(fg, 0.12)};
    }
    const RgbColor fg = rgb255(237, 238, 240);
    return {RgbColor{0, 0, 0, 1}, fg, rgb255(176, 180, 186), fg, RgbColor{0.96, 0.48, 0.28, 1}, withAlpha(fg, 0.18)};
}

UsageWidgetPalette UsageWidgetPalette::claude(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor fg = rgb255(33, 32, 28);
        return {rgb255(249, 249, 248), fg, rgb255(82, 82, 77), fg, RgbColor{0.82, 0.32, 0.16, 1}, withAlpha(fg, 0.12)};
    }
    const RgbColor fg = rgb255(238, 238, 236);
    // The secondary text is the foreground at 0.78 opacity, so unlike the solid grey of the light
    // variant it mixes with what lies behind it.
    return {RgbColor{0, 0, 0, 1}, fg, withAlpha(fg, 0.78), fg, RgbColor{1.0, 0.878, 0.639, 1}, withAlpha(fg, 0.22)};
}

// The track is a solid colour here, not a translucent foreground, and the accent is an orange
// instead of the text colour.
UsageWidgetPalette UsageWidgetPalette::claudeMedium(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor secondary = rgb255(82, 82, 77);
        return {rgb255(249, 249, 248), rgb255(33, 32, 28), secondary,
                claudeAccentColor(),   secondary,          rgb255(223, 223, 222)};
    }
    return {rgb255(29, 29, 27),    rgb255(241, 240, 235), rgb255(184, 182, 174),
            rgb255(235, 161, 132), rgb255(206, 200, 186), rgb255(68, 68, 62)};
}

UsageWidgetPalette UsageWidgetPalette::grok(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor fg = rgb255(32, 32, 32);
        const RgbColor secondary = rgb255(82, 82, 82);
        return {rgb255(249, 249, 249), fg, secondary, fg, secondary, withAlpha(fg, 0.12)};
    }
    const RgbColor fg = rgb255(238, 238, 238);
    return {RgbColor{0, 0, 0, 1}, fg, rgb255(180, 180, 180), fg, rgb255(123, 123, 123), withAlpha(fg, 0.18)};
}

// Starts from standard, so changes to its background or text colours carry over. The session
// accent drops standard's orange for the text colour, and the dark track is 0.16 instead of 0.18.
UsageWidgetPalette UsageWidgetPalette::kimi(WidgetRenderColorScheme scheme) {
    UsageWidgetPalette palette = standard(scheme);
    palette.accent = palette.foreground;
    palette.sessionAccent = palette.foreground;
    palette.track = withAlpha(palette.foreground, isLight(scheme) ? 0.12 : 0.16);
    return palette;
}

// Only Qoder, OpenCode Go, Muse Code and Command Code vary with the appearance; the other services
// return one colour for both.
RgbColor widgetTint(UsageProvider provider, WidgetRenderColorScheme scheme) {
    switch (provider) {
        case UsageProvider::codex:
            return RgbColor{0.2, 156 / 255.0, 1.0, 1};
        case UsageProvider::claude:
            return claudeAccentColor();
        case UsageProvider::grok:
            return RgbColor::hsb(0.616667, 0.9, 1.0);
        case UsageProvider::kimi:
            return RgbColor{0.09, 0.514, 1.0, 1};
        case UsageProvider::cursor:
            return RgbColor{0.42, 0.357, 0.98, 1};
        case UsageProvider::glm:
            return RgbColor{0.2, 0.4, 0.85, 1};
        case UsageProvider::minimax:
            return RgbColor{0.906, 0.208, 0.384, 1};
        case UsageProvider::qoder:
            // Scales the primary colour's own alpha: 0.85 times 0.6 gives 0.51. Passing 0.6 alone
            // would come out stronger.
            return withAlpha(widgetPrimaryColor(scheme), widgetPrimaryColor(scheme).alpha * 0.6);
        case UsageProvider::deepseek:
            return RgbColor{0.3, 0.42, 1.0, 1};
        case UsageProvider::opencodego:
        case UsageProvider::musecode:
        case UsageProvider::commandcode:
            return widgetPrimaryColor(scheme);
        case UsageProvider::antigravity:
            return RgbColor{0.259, 0.522, 0.957, 1};
    }
    return widgetPrimaryColor(scheme);
}

// The views refer to string literals, so they stay valid for the whole run of the program.
std::string_view iconAssetName(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::codex:
            return "CodexIcon";
        case UsageProvider::claude:
            return "AnthropicIcon";
        case UsageProvider::grok:
            return "GrokIcon";
        case UsageProvider::kimi:
            return "KimiIcon";
        case UsageProvider::cursor:
            return "CursorIcon";
        case UsageProvider::glm:
            return "GLMIcon";
        case UsageProvider::minimax:
            return "MiniMaxIcon";
        case UsageProvider::qoder:
            return "QoderIcon";
        case UsageProvider::deepseek:
            return "DeepSeekIcon";
        case UsageProvider::opencodego:
            return "OpenCodeGoIcon";
        case UsageProvider::musecode:
            return "MuseCodeIcon";
        case UsageProvider::commandcode:
            return "CommandCodeIcon";
        case UsageProvider::antigravity:
            return "AntigravityIcon";
    }
    // Only a value outside the enumerators gets here.
    return "CodexIcon";
}

bool usesOriginalIconColors(UsageProvider provider) { return provider == UsageProvider::kimi; }

}  // namespace tallimo
