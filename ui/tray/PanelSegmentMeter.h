#pragma once
// The shared segment meter with as many segments as its width holds (about one per 5 points), as
// the panel's rows and plain meters draw it.
#include "ui/components/SegmentMeter.h"

namespace tallimo {

class PanelSegmentMeter final : public SegmentMeter {
    Q_OBJECT
public:
    PanelSegmentMeter(double progress, QColor tint, double trackOpacity, QWidget* parent = nullptr);
    double progress() const { return meterStyle().progress; }
    QSize sizeHint() const override { return {0, static_cast<int>(kHeight)}; }
    QSize minimumSizeHint() const override { return {0, static_cast<int>(kHeight)}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace tallimo
