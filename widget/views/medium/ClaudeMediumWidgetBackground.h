#pragma once
// The Claude medium widget's own background: the Claude medium palette's background with a
// smaller faint Claude mark than the other services' surfaces, running off the bottom-trailing
// corner (the overhang is cut off). It hosts the widget's content inside the content margin.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class ClaudeMediumWidgetBackground : public ProviderWidgetSurface {
public:
    ClaudeMediumWidgetBackground(const UsageEntry& entry, const WidgetRenderEnvironment& environment,
                                 QWidget* parent = nullptr);

    /// The mark: 96 points square, 12 past the trailing edge, 18 below the bottom, in one colour.
    static Watermark watermark();
};

}  // namespace tallimo
