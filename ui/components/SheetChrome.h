#pragma once
// The chrome every sheet of the main window shares: the window background behind the whole sheet,
// the theme's palette (accent tint, text colours) for the stock controls inside, the body font, and
// window-modal presentation over its parent. It follows the environment's appearance.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class SheetChrome {
public:
    SheetChrome() = delete;
    /// Applies the chrome to `sheet` now and again whenever the appearance changes.
    static void apply(QWidget& sheet, const ViewEnvironment& environment);
};

}  // namespace tallimo
