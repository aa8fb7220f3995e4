/*
 * Chooses the colours of a sample widget from its service and colour scheme. make() is the way in
 * by service, and kimi() builds on standard(), so a change to the standard set reaches Kimi too.
 */
#include "ui/onboarding/ShowcasePalette.h"

namespace tallimo {

namespace {
// Takes the colour by value, so the caller's foreground stays opaque.
QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}
}  // namespace

ShowcasePalette ShowcasePalette::make(UsageProvider provider, bool dark) {
    switch (provider) {
        case UsageProvider::claude:
            return claude(dark);
        case UsageProvider::kimi:
            return kimi(dark);
        // A service without a case of its own gets the standard set.
        default:
            return standard(dark);
    }
}

ShowcasePalette ShowcasePalette::standard(bool dark) {
    if (!dark) {
        const QColor foreground(28, 32, 36);
        return {QColor(249, 249, 251), foreground, QColor(96, 100, 108), faded(foreground, 0.12)};
    }
    const QColor foreground(237, 238, 240);
    return {Qt::black, foreground, QColor(176, 180, 186), faded(foreground, 0.18)};
}

ShowcasePalette ShowcasePalette::claude(bool dark) {
    if (!dark) {
        const QColor foreground(33, 32, 28);
        return {QColor(249, 249, 248), foreground, QColor(99, 99, 94), faded(foreground, 0.12)};
    }
    const QColor foreground(238, 238, 236);
    return {Qt::black, foreground, faded(foreground, 0.78), faded(foreground, 0.22)};
}

ShowcasePalette ShowcasePalette::kimi(bool dark) {
    ShowcasePalette palette = standard(dark);
    // Only the dark track really differs from the standard one, at 0.16 opacity against 0.18.
    palette.track = dark ? faded(QColor(237, 238, 240), 0.16) : faded(QColor(28, 32, 36), 0.12);
    return palette;
}

}  // namespace tallimo
