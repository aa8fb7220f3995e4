#pragma once
// A usage figure as a row of small capsules, a leading share in full colour and the rest faint, and
// its solid sibling, one capsule over a faint track. Geometry is pure (tested as tables); painting
// is QPainter code over it.
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QWidget>

#include <vector>

namespace tallimo {

struct SegmentMeterStyle {
    double progress = 0;
    QColor tint;
    double trackOpacity = 0.2;
    int tickCount = 0;
    /// True: the segments share the width; false: each is 3 points wide.
    bool fillsWidth = true;
};

class SegmentMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSpacing = 2;
    static constexpr double kHeight = 16;
    static constexpr double kFixedSegmentWidth = 3;

    explicit SegmentMeter(QWidget* parent = nullptr);
    void setStyle(const SegmentMeterStyle& style);
    const SegmentMeterStyle& meterStyle() const { return style_; }
    QSize sizeHint() const override;

    /// Filled segments: the clamped progress times the count, halves rounded away from zero.
    static int filledCount(double progress, int tickCount);
    /// The segments' rectangles inside `bounds`, leading first, vertically centred, 2 points apart.
    static std::vector<QRectF> segmentRects(const QRectF& bounds, int tickCount, bool fillsWidth);
    static void paint(QPainter& painter, const QRectF& bounds, const SegmentMeterStyle& style);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SegmentMeterStyle style_;
};

class SolidMeter {
public:
    SolidMeter() = delete;
    static constexpr double kHeight = 6;
    static constexpr double kMinimumFill = 6;
    /// The fill's width: fraction × width, at least 6 when the fraction is above 0, 0 at 0.
    static double fillWidth(double fraction, double width);
    /// Track in `track` colour, fill from the leading edge in `tint`.
    static void paint(QPainter& painter, const QRectF& bounds, double fraction, const QColor& tint,
                      const QColor& track);
    /// A capsule track filling `bar` with a capsule `fill` points wide over its leading end.
    static void paintBar(QPainter& painter, const QRectF& bar, double fill, const QColor& tint, const QColor& track);
};

}  // namespace tallimo
