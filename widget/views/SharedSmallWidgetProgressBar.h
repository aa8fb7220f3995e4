#pragma once
// The rounded bar of the small layouts: a track, a fill that is never thinner than 3 points once
// it is above 0, an optional included share inside the fill, and an optional midpoint tick.
#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace tallimo {

struct SmallWidgetProgressBarValues {
    double progress = 0;
    QColor tint;
    bool usesMidpointMarker = false;
    std::optional<QColor> track;
    std::optional<double> includedProgress;
    std::optional<QColor> includedTint;
};

class SharedSmallWidgetProgressBar : public QWidget {
public:
    struct Geometry {
        double cornerRadius = 0;
        double fillWidth = 0;      // 0: no fill
        double includedWidth = 0;  // 0: no overlay
        QRectF marker;             // empty: no marker
        QColor markerColor;
    };

    explicit SharedSmallWidgetProgressBar(SmallWidgetProgressBarValues values, QWidget* parent = nullptr);
    static Geometry geometry(const QSizeF& size, const SmallWidgetProgressBarValues& values);
    static void paint(QPainter& painter, const QRectF& rect, const SmallWidgetProgressBarValues& values);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SmallWidgetProgressBarValues values_;
};

}  // namespace tallimo
