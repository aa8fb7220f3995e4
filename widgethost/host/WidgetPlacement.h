#pragma once
// Where a new widget goes on the desktop, as a pure function of the screen's area and the widgets
// already there.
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

}  // namespace tallimo
