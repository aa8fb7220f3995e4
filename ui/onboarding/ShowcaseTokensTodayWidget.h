#pragma once
// The phone page's tokens-today sample widget: the sample profile's tokens and cost of the day, with
// the last seven days as small bars, on the card the scheme calls for.
#include <QPainter>

#include "core/app/tokens/TokensProfile.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class ShowcaseTokensTodayWidget {
public:
    ShowcaseTokensTodayWidget() = delete;
    static constexpr double kPadding = 16;

    static void paint(QPainter& painter, const QRectF& rect, const TokensProfile& profile, Date date, bool dark,
                      const ViewEnvironment& environment);
    /// The foreground the widget's texts take: white at 0.95 in dark, black at 0.88 in light.
    static QColor foreground(bool dark);
};

}  // namespace tallimo
