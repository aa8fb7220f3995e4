#pragma once
// Showing and hiding the parts of a view as its values change.
#include <QWidget>

namespace tallimo {

/// Shows or hides `widget`. A widget that is not hidden is left as it is when asked to show: it
/// shows with its parent. Showing it explicitly would polish it and lay it out at once, which for
/// the parts of a view still being built is work its first showing does again.
inline void setShown(QWidget* widget, bool shown) {
    if (shown && !widget->isHidden()) return;
    widget->setVisible(shown);
}

}  // namespace tallimo
