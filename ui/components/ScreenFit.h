#pragma once
// Keeping a top-level window (the main window, a sheet, a popup) wholly inside the free area of its
// screen: a sheet that grows as a form opens, a window sized for a taller screen, or a popup opened
// at a button near the screen's edge would otherwise leave its controls past the edge, where no
// mouse reaches them.
#include <QRect>
#include <QSize>
#include <Qt>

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

/// Where a popup of `size` opens at a control whose frame is `anchor` (both in global
/// coordinates), on an area `area`, `gap` apart from it: below the control, its edge on the
/// control's as `alignment` says (left, right or centred); ending at the control's right edge where
/// it would run past the area's right, starting at its left edge where it would run past the left;
/// above the control where there is no room below and there is above; with room neither below nor
/// above, to the control's right or left, level with it. It is always beside the control, and inside
/// the area wherever the area holds it there; where it does not, it goes to the side with more room
/// and is moved into the area.
QRect besideAnchor(const QSize& size, const QRect& anchor, const QRect& area, Qt::Alignment alignment = Qt::AlignLeft,
                   int gap = 0);

/// Places the popup `popup` beside `anchor` on the free area of the screen `anchor` is on, now and
/// again each time the popup is shown or changes size (a popover that grows as its content does).
void keepBeside(QWidget* popup, QWidget* anchor, Qt::Alignment alignment = Qt::AlignLeft, int gap = 0);

}  // namespace tallimo::ScreenFit
