#pragma once
// The phone page's small sample widget: one sample account's header, and per quota window its title,
// reset line, share and segmented scale, over a faint watermark of the service's mark.
#include <QPainter>

#include "ui/components/ViewEnvironment.h"
#include "ui/onboarding/ShowcasePalette.h"
#include "ui/onboarding/ShowcaseSample.h"

namespace tallimo {

class ShowcaseSmallUsageWidget {
public:
    ShowcaseSmallUsageWidget() = delete;
    static constexpr double kPadding = 12;

    /// Draws the widget into `rect` in the given scheme; texts in the environment's locale and zone,
    /// the update line measured from the environment's clock.
    static void paint(QPainter& painter, const QRectF& rect, const ShowcaseAccount& account,
                      UsageDisplayPreference highlightMetric, bool dark, const ViewEnvironment& environment);
    /// The service's mark: our monogram in `foreground` (Kimi's keeps its own colours).
    static void paintMark(QPainter& painter, const QRectF& rect, UsageProvider provider, const QColor& foreground,
                          const QColor& knockout, bool dark);
};

}  // namespace tallimo
