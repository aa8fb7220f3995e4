#pragma once
// The desktop's own style with the stock widgets drawn in the theme's control family (buttons,
// fields, check boxes, scroll bars, focus rings), and a toolbar or menu bar's overflow-button icon
// read when it is first drawn. Every menu bar makes that button (shown only when its menus do not
// fit) and asks for its icon at once, which loads Qt's image plug-ins before the window is shown.
#include "ui/components/Controls.h"

namespace tallimo {

class AppStyle final : public ThemeControlStyle {
    Q_OBJECT
public:
    /// Makes the application's style an AppStyle over the style it has (once).
    static void install();

    /// Takes `base` over.
    explicit AppStyle(QStyle* base);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace tallimo
