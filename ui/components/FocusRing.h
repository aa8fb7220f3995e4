#pragma once
// The keyboard focus ring every control shares: a 2-pixel line in the text colour, which stands at
// 3:1 or more on every surface of either look, round the control's own shape and clear of its text.
// A control keeps kRoom free between its edge and what it shows, so the ring never crosses a letter.
// Controls that paint themselves call paint() last in their paintEvent; controls a style or a style
// sheet paints get the same ring drawn after them by attach().
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QWidget>

#include "ui/components/Theme.h"

namespace tallimo::FocusRing {

/// The ring's line width.
inline constexpr double kWidth = 2;
/// The room between a control's edge and its text or picture: the ring and a pixel of air.
inline constexpr int kRoom = 3;

/// The ring's colour in `appearance`: the text colour.
QColor color(ThemeAppearance appearance);
/// Whether `control` shows its ring now: it holds the focus, is enabled, and the focus came there
/// from the keyboard (a click shows none, as desktop styles do).
bool shows(const QWidget& control);
/// Strokes the ring just inside `shape` (its outer edge on the shape's edge), corners of `radius`.
void stroke(QPainter& painter, const QRectF& shape, const QColor& color, double radius);
/// Strokes the ring inside `shape` when `control` shows it.
void paint(QPainter& painter, const QWidget& control, const QRectF& shape, double radius, ThemeAppearance appearance);
/// Draws the ring round `control`'s whole rectangle after the control painted itself, whenever it
/// shows it; the look is read from the control's palette. For controls whose painting is not ours.
void attach(QWidget* control, double radius);

}  // namespace tallimo::FocusRing
