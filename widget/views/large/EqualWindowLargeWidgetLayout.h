#pragma once
// The large widget of the services with a few equal windows (Codex, Claude, GLM, Grok, Kimi): under
// the header one band per window sharing the height, each with a big figure, a thick meter and the
// reset line; then the reset-credit badge when the content counts credits.
#include "widget/views/ProviderWidgetSurface.h"

namespace tallimo {

class EqualWindowLargeWidgetLayout : public ProviderWidgetSurface {
public:
    /// `now` is the clock for the header's updated text.
    EqualWindowLargeWidgetLayout(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                                 Date now, QWidget* parent = nullptr);
};

}  // namespace tallimo
