#pragma once
// The drawn phone's home screen, 393 by 852 points: two small sample widgets, the several-accounts
// widget, the tokens-today widget and a dock of placeholder icons, over a painted wallpaper. Each
// widget is framed in its own fixed scheme, whatever the window's appearance.
#include <QPainter>

#include <array>

#include "ui/components/ViewEnvironment.h"
#include "ui/onboarding/ShowcaseSample.h"

namespace tallimo {

class ShowcaseScreen {
public:
    ShowcaseScreen() = delete;
    static constexpr double kWidth = 393;
    static constexpr double kHeight = 852;
    static constexpr double kWidgetRadius = 22;

    /// Draws the screen with its top-left corner at the origin.
    static void paint(QPainter& painter, const ShowcaseSample& sample, UsageDisplayPreference highlightMetric,
                      const ViewEnvironment& environment);
    /// The frames of the four widgets, in drawing order (small light, small dark, several, tokens).
    static std::array<QRectF, 4> widgetFrames();
};

}  // namespace tallimo
