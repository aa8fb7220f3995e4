#pragma once
// The phone page's several-accounts sample widget: accounts two to a row, each with a ring, a share
// and a title per quota window and the reset line under it. Rings are 26 points when the rows have
// the height for them, else 22.
#include <QPainter>

#include <vector>

#include "ui/components/ViewEnvironment.h"
#include "ui/onboarding/ShowcaseSample.h"

namespace tallimo {

class ShowcaseMultiMediumUsageWidget {
public:
    ShowcaseMultiMediumUsageWidget() = delete;
    static constexpr double kPadding = 16;
    static constexpr double kRowSpacing = 12;

    static void paint(QPainter& painter, const QRectF& rect, const std::vector<ShowcaseAccount>& accounts,
                      UsageDisplayPreference highlightMetric, bool dark, const ViewEnvironment& environment);
    /// The ring size that fits rows of `count` accounts into `contentHeight`: 26 when it fits, else 22.
    static double ringSize(std::size_t count, double contentHeight);
    /// One ring: the track, then the arc of `fraction` from the top, clockwise.
    static void paintRing(QPainter& painter, const QRectF& rect, double fraction, const QColor& color,
                          const QColor& track);
};

}  // namespace tallimo
