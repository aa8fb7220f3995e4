#pragma once
// The host's icon (its tray entry, its dialogs): the app's gauge, compiled in so it needs no
// installed icon theme entry, with a badge of four tiles at its lower right, so the two tray icons
// side by side tell apart.
#include <QIcon>

namespace tallimo {

QIcon widgetHostIcon();

/// The badge's circle in an icon of `size` pixels.
QRectF widgetHostBadgeRect(double size);

}  // namespace tallimo
