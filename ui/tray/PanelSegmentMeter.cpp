/*
 * Keeps a meter's segment count matched to its width: the constructor sets the whole style, then
 * each resize recomputes only the tick count.
 */
#include "ui/tray/PanelSegmentMeter.h"

#include "core/app/presentation/UsageMetricLine.h"

namespace tallimo {

PanelSegmentMeter::PanelSegmentMeter(double progress, QColor tint, double trackOpacity, QWidget* parent)
    : SegmentMeter(parent) {
    setFixedHeight(static_cast<int>(kHeight));
    setAccessibleName({});
    setStyle({progress, tint, trackOpacity, meterTickCount(width()), true});
}

void PanelSegmentMeter::resizeEvent(QResizeEvent* event) {
    // Starts from the current style, so progress, tint and track opacity survive.
    auto style = meterStyle();
    style.tickCount = meterTickCount(width());
    setStyle(style);
    SegmentMeter::resizeEvent(event);
}

}  // namespace tallimo
