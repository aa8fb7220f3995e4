/*
 * Picks colours for meters, their text and services from a usage level, a service and the current
 * appearance. The two level methods share one scheme: critical and high replace the caller's tint,
 * while normal hands it back. Faded colours are made by lowering alpha alone, so how they look
 * depends on what lies beneath. Nothing is stored between calls.
 */
#include "ui/components/StatusColors.h"

namespace tallimo {

QColor StatusColors::systemRed(ThemeAppearance appearance) {
    if (appearance.increasedContrast) return appearance.dark ? QColor(0xFF, 0x69, 0x61) : QColor(0xD7, 0x00, 0x15);
    return appearance.dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor StatusColors::systemOrange(ThemeAppearance appearance) {
    if (appearance.increasedContrast) return appearance.dark ? QColor(0xFF, 0xB3, 0x40) : QColor(0xC9, 0x34, 0x00);
    return appearance.dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
}

QColor StatusColors::tertiaryText(ThemeAppearance appearance) {
    // Dim, yet at 4.5:1 on the window and card backgrounds of either side.
    return withOpacity(Theme::color(ThemeColor::primaryText, appearance), appearance.increasedContrast ? 0.8 : 0.65);
}

QColor StatusColors::fromRgb(const RgbColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QColor StatusColors::withOpacity(QColor color, double opacity) {
    // Multiplies rather than sets, so an already faded colour fades further: alpha 0.5 at opacity
    // 0.65 gives 0.325. `color` is a copy, so the caller's own stays as it was.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor StatusColors::serviceTint(UsageProvider provider, ThemeAppearance appearance) {
    const auto& style = serviceStyle(provider);
    if (style.tint) return fromRgb(*style.tint);
    return withOpacity(Theme::color(ThemeColor::primaryText, appearance), style.primaryOpacity);
}

QColor StatusColors::levelTextColor(UsageLevel level, const QColor& tint, ThemeAppearance appearance) {
    switch (level) {
        case UsageLevel::critical:
            return Theme::color(ThemeColor::dangerText, appearance);
        case UsageLevel::high:
            return Theme::color(ThemeColor::warningText, appearance);
        // Normal leaves the switch, and levelColor() below then returns `tint` unchanged.
        case UsageLevel::normal:
            break;
    }
    return levelColor(level, tint, appearance);
}

QColor StatusColors::levelColor(UsageLevel level, const QColor& tint, ThemeAppearance appearance) {
    switch (level) {
        case UsageLevel::critical:
            return systemRed(appearance);
        case UsageLevel::high:
            return systemOrange(appearance);
        case UsageLevel::normal:
            break;
    }
    return tint;
}

}  // namespace tallimo
