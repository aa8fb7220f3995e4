#pragma once
// Where a widget goes on the desktop, as pure functions of the screens' areas and the widgets
// already there: a new one's place, and where a stored one shows on the screens there are now.
#include <optional>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tallimo {

/// Space kept between a new widget and its neighbours and the area's edges.
inline constexpr int kWidgetPlacementGap = 16;
/// How far a widget placed with no free room is set off from the last one placed.
inline constexpr int kWidgetCascadeOffset = 32;

/// The first place, row by row from the top-left of `area`, where a widget of `size` keeps the gap
/// to every rectangle of `taken`. With none free: `last` (the widget placed last) set off down and
/// to the right, or the nearest place to that which covers no widget whole and is covered whole by
/// none, always inside the area.
QPoint widgetPlacement(const QRect& area, const std::vector<QRect>& taken, std::optional<QRect> last, QSize size);

/// Where a widget of `size` stored at `stored` shows on screens whose available areas are `areas`:
/// where it was stored while all of it lies on them (across two screens side by side too);
/// otherwise moved the shortest way into the area it shares most with (the nearest one when it
/// shares none), the gap from that area's edges where there is room for it. A widget stored for a
/// bigger screen, or one the screen it sat on has gone from, so never ends out of reach, hidden
/// under a panel or off every screen. No areas: where it was stored.
QPoint widgetPositionOnScreens(QPoint stored, QSize size, const std::vector<QRect>& areas);

/// Where widgets stored at `stored` (their rectangles, in placing order) show on screens whose
/// available areas are `areas`, so that none covers another: a widget stays where it was stored
/// only while all of it lies on the screens and no widget kept before it covers any of it; every
/// other one, in placing order, takes the free room nearest to where it alone would show
/// (widgetPositionOnScreens), the gap from the other widgets and the area's edges where there is
/// room for it, on its own screen first, then on the nearest with room. Only where no screen has
/// room left does it overlap others, never covering one whole nor being covered whole. No areas:
/// where they were stored.
std::vector<QPoint> widgetPositionsOnScreens(const std::vector<QRect>& stored, const std::vector<QRect>& areas);

}  // namespace tallimo
