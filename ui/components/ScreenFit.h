#pragma once
// Keeping a top-level window (the main window, a sheet) wholly inside the free area of its screen:
// a sheet that grows as a form opens, or a window sized for a taller screen, would otherwise leave
// its buttons below the screen's edge, where no mouse reaches them.
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace tallimo::ScreenFit {

/// The screen `window` is on: the one under its frame's centre, else the one Qt gives it (before it
/// is shown, its parent's).
QScreen* screenOf(const QWidget* window);

/// Where a frame of `frame` goes on an area `area`: as large as the area at most (never below
/// `minimum`), then moved the least that puts it inside. A frame larger than the area keeps its
/// top-left corner on the area's.
QRect fitted(const QRect& frame, const QRect& area, const QSize& minimum = {});

/// Bounds `window`'s size by its screen's available area (less the frame the desktop adds), then
/// moves it so the whole frame lies inside that area.
void fit(QWidget* window);

/// Fits `window` now when shown, and again each time it is shown or changes size.
void keep(QWidget* window);

}  // namespace tallimo::ScreenFit
