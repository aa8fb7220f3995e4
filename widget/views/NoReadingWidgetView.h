#pragma once
// A connection's widget while no service's answer stands behind its figures (its request failed,
// or none has come yet): its name and mark as usual, and, where the figures would be, why there are
// none, as the app's card says it ("Refresh failed"). Never the empty snapshot's "100 %" and full
// meters, which no service gave.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class NoReadingWidgetView : public ProviderWidgetSurface {
public:
    /// `content` holds the one item, with missingReadingText() set.
    NoReadingWidgetView(const ProviderWidgetContent& content, const WidgetRenderEnvironment& environment, Date now,
                        QWidget* parent = nullptr);
};

}  // namespace tallimo
