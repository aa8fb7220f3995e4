#pragma once
// The host shows the app's icon (its tray entry, its dialogs): the same SVG the app compiles in, so
// it needs no installed icon theme entry.
#include <QIcon>

namespace tallimo {

QIcon widgetHostIcon();

}  // namespace tallimo
