#include "widget/content/UsageWidgetPalette.h"

namespace tallimo {
namespace {

RgbColor rgb255(int r, int g, int b, double alpha = 1) { return RgbColor{r / 255.0, g / 255.0, b / 255.0, alpha}; }
RgbColor withAlpha(RgbColor color, double alpha) {
    color.alpha = alpha;
    return color;
}
bool isLight(WidgetRenderColorScheme scheme) { return scheme == WidgetRenderColorScheme::light; }

}  // namespace

RgbColor claudeAccentColor() { return rgb255(217, 119, 87); }
RgbColor fableAccentColor() { return rgb255(224, 168, 72); }

RgbColor widgetPrimaryColor(WidgetRenderColorScheme scheme) {
    return isLight(scheme) ? RgbColor{0, 0, 0, 0.85} : RgbColor{1, 1, 1, 0.85};
}

UsageWidgetPalette UsageWidgetPalette::standard(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor fg = rgb255(28, 32, 36);
        return {rgb255(249, 249, 251), fg, rgb255(96, 100, 108), fg, RgbColor{0.82, 0.32, 0.16, 1},
                withAlpha(fg, 0.12)};
    }
    const RgbColor fg = rgb255(237, 238, 240);
    return {RgbColor{0, 0, 0, 1}, fg, rgb255(176, 180, 186), fg, RgbColor{0.96, 0.48, 0.28, 1}, withAlpha(fg, 0.18)};
}

UsageWidgetPalette UsageWidgetPalette::claude(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor fg = rgb255(33, 32, 28);
        return {rgb255(249, 249, 248), fg, rgb255(99, 99, 94), fg, RgbColor{0.82, 0.32, 0.16, 1}, withAlpha(fg, 0.12)};
    }
    const RgbColor fg = rgb255(238, 238, 236);
    return {RgbColor{0, 0, 0, 1}, fg, withAlpha(fg, 0.78), fg, RgbColor{1.0, 0.878, 0.639, 1}, withAlpha(fg, 0.22)};
}

UsageWidgetPalette UsageWidgetPalette::claudeMedium(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor secondary = rgb255(99, 99, 94);
        return {rgb255(249, 249, 248), rgb255(33, 32, 28), secondary,
                claudeAccentColor(),   secondary,          rgb255(223, 223, 222)};
    }
    return {rgb255(29, 29, 27),    rgb255(241, 240, 235), rgb255(184, 182, 174),
            rgb255(235, 161, 132), rgb255(206, 200, 186), rgb255(68, 68, 62)};
}

UsageWidgetPalette UsageWidgetPalette::grok(WidgetRenderColorScheme scheme) {
    if (isLight(scheme)) {
        const RgbColor fg = rgb255(32, 32, 32);
        const RgbColor secondary = rgb255(100, 100, 100);
        return {rgb255(249, 249, 249), fg, secondary, fg, secondary, withAlpha(fg, 0.12)};
    }
    const RgbColor fg = rgb255(238, 238, 238);
    return {RgbColor{0, 0, 0, 1}, fg, rgb255(180, 180, 180), fg, rgb255(123, 123, 123), withAlpha(fg, 0.18)};
}

UsageWidgetPalette UsageWidgetPalette::kimi(WidgetRenderColorScheme scheme) {
    UsageWidgetPalette palette = standard(scheme);
    palette.accent = palette.foreground;
    palette.sessionAccent = palette.foreground;
    palette.track = withAlpha(palette.foreground, isLight(scheme) ? 0.12 : 0.16);
    return palette;
}

RgbColor widgetTint(WidgetUsageProvider provider, WidgetRenderColorScheme scheme) {
    switch (provider) {
        case WidgetUsageProvider::codex:
            return RgbColor{0.2, 156 / 255.0, 1.0, 1};
        case WidgetUsageProvider::claude:
            return claudeAccentColor();
        case WidgetUsageProvider::grok:
            return RgbColor::hsb(0.616667, 0.9, 1.0);
        case WidgetUsageProvider::kimi:
            return RgbColor{0.09, 0.514, 1.0, 1};
        case WidgetUsageProvider::cursor:
            return RgbColor{0.42, 0.357, 0.98, 1};
        case WidgetUsageProvider::glm:
            return RgbColor{0.2, 0.4, 0.85, 1};
        case WidgetUsageProvider::minimax:
            return RgbColor{0.906, 0.208, 0.384, 1};
        case WidgetUsageProvider::qoder:
            return withAlpha(widgetPrimaryColor(scheme), widgetPrimaryColor(scheme).alpha * 0.6);
        case WidgetUsageProvider::deepseek:
            return RgbColor{0.3, 0.42, 1.0, 1};
        case WidgetUsageProvider::opencodego:
        case WidgetUsageProvider::musecode:
        case WidgetUsageProvider::commandcode:
            return widgetPrimaryColor(scheme);
        case WidgetUsageProvider::antigravity:
            return RgbColor{0.259, 0.522, 0.957, 1};
    }
    return widgetPrimaryColor(scheme);
}

std::string_view iconAssetName(WidgetUsageProvider provider) {
    switch (provider) {
        case WidgetUsageProvider::codex:
            return "CodexIcon";
        case WidgetUsageProvider::claude:
            return "AnthropicIcon";
        case WidgetUsageProvider::grok:
            return "GrokIcon";
        case WidgetUsageProvider::kimi:
            return "KimiIcon";
        case WidgetUsageProvider::cursor:
            return "CursorIcon";
        case WidgetUsageProvider::glm:
            return "GLMIcon";
        case WidgetUsageProvider::minimax:
            return "MiniMaxIcon";
        case WidgetUsageProvider::qoder:
            return "QoderIcon";
        case WidgetUsageProvider::deepseek:
            return "DeepSeekIcon";
        case WidgetUsageProvider::opencodego:
            return "OpenCodeGoIcon";
        case WidgetUsageProvider::musecode:
            return "MuseCodeIcon";
        case WidgetUsageProvider::commandcode:
            return "CommandCodeIcon";
        case WidgetUsageProvider::antigravity:
            return "AntigravityIcon";
    }
    return "CodexIcon";
}

UsageProvider usageProvider(WidgetUsageProvider provider) {
    switch (provider) {
        case WidgetUsageProvider::codex:
            return UsageProvider::codex;
        case WidgetUsageProvider::claude:
            return UsageProvider::claude;
        case WidgetUsageProvider::grok:
            return UsageProvider::grok;
        case WidgetUsageProvider::kimi:
            return UsageProvider::kimi;
        case WidgetUsageProvider::cursor:
            return UsageProvider::cursor;
        case WidgetUsageProvider::glm:
            return UsageProvider::glm;
        case WidgetUsageProvider::minimax:
            return UsageProvider::minimax;
        case WidgetUsageProvider::qoder:
            return UsageProvider::qoder;
        case WidgetUsageProvider::deepseek:
            return UsageProvider::deepseek;
        case WidgetUsageProvider::opencodego:
            return UsageProvider::opencodego;
        case WidgetUsageProvider::musecode:
            return UsageProvider::musecode;
        case WidgetUsageProvider::commandcode:
            return UsageProvider::commandcode;
        case WidgetUsageProvider::antigravity:
            return UsageProvider::antigravity;
    }
    return UsageProvider::codex;
}

bool usesOriginalIconColors(WidgetUsageProvider provider) { return provider == WidgetUsageProvider::kimi; }

}  // namespace tallimo
