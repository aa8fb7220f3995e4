#pragma once
// The five colours every small layout is given; the callers pick them from the service palette.
#include <QColor>

#include "widget/content/UsageWidgetPalette.h"

namespace tallimo {

struct SmallWidgetLayoutPalette {
    QColor background;
    QColor foreground;
    QColor secondary;
    QColor accent;
    QColor track;

    static SmallWidgetLayoutPalette from(const UsageWidgetPalette& palette);
};

}  // namespace tallimo
