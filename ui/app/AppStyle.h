#pragma once
// The desktop's own style, except that a toolbar or menu bar's overflow-button icon is read when it is
// first drawn. Every menu bar makes that button (shown only when its menus do not fit) and asks for
// its icon at once, which loads Qt's image plug-ins before the window is shown.
#include <QProxyStyle>

namespace tallimo {

class AppStyle final : public QProxyStyle {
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
