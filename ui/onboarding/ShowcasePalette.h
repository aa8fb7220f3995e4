#pragma once
// The four colours of a phone sample widget, per service and colour scheme: Claude and Kimi have
// their own, every other service the standard set.
#include <QColor>

#include "core/services/credentials/UsageProvider.h"

namespace tallimo {

struct ShowcasePalette {
    QColor background;
    QColor foreground;
    QColor secondary;
    QColor track;

    static ShowcasePalette make(UsageProvider provider, bool dark);
    static ShowcasePalette standard(bool dark);
    static ShowcasePalette claude(bool dark);
    static ShowcasePalette kimi(bool dark);
};

}  // namespace tallimo
