#pragma once
// A usage figure as a scale of evenly spaced rounded segments, optionally annotated 0, 50 and 100
// underneath. A leading share lights up in the tint, the segment where it ends partly; an optional
// included share inside it takes a colour of its own; extra segments may run past both edges. The
// app and the widget extension both draw it, each passing its own colours, fonts and sizes.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QWidget>

#include <optional>
#include <vector>

namespace tallimo {

struct WidgetSegmentedScaleValues {
    double progress = 0;
    QColor tint;
    QColor foreground;
    QColor secondary;
    std::optional<double> tickHeight;
    double labelHeight = 10;
    QFont labelFont;
    double labelOpacity = 1;
    bool showsAnnotations = false;
    int extendedSegmentsPerSide = 0;
    std::optional<double> includedProgress;
    std::optional<QColor> includedTint;
    /// What the scale is drawn over. Given, the annotations stay 4.5:1 from it whatever
    /// `labelOpacity` asks: faded small figures are still text to read.
    std::optional<QColor> backdrop;
};

class WidgetSegmentedScale : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRowSpacing = 4;
    static constexpr double kCornerRadius = 0.8;

    struct Layout {
        int base = 0;
        double spacing = 0;
        double segmentWidth = 0;
        int total = 0;
        /// Leading x of each segment, relative to the frame (extended ones lie outside it).
        std::vector<double> segmentX;
    };

    explicit WidgetSegmentedScale(WidgetSegmentedScaleValues values, QWidget* parent = nullptr);
    void setValues(WidgetSegmentedScaleValues values);
    const WidgetSegmentedScaleValues& values() const { return values_; }
    QSize sizeHint() const override;

    /// Segments of a frame `width` wide: 25 from 96 points on, else 15, plus the extended ones.
    static Layout layout(double width, int extendedSegmentsPerSide);
    /// The progress if finite and above 0 (capped at 1), else 0.
    static double clampedProgress(double progress);
    /// Fill of segment `index`: p × total − index, limited to 0…1.
    static double segmentFill(int index, double clampedProgress, int total);
    /// Whether segment `index`'s centre lies inside the included share of the lit part.
    static bool isIncluded(int index, double clampedProgress, std::optional<double> includedProgress, int total);
    /// Draws the segment row into `row` (its height is the segments' height).
    static void paintSegments(QPainter& painter, const QRectF& row, const WidgetSegmentedScaleValues& values);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    WidgetSegmentedScaleValues values_;
};

}  // namespace tallimo
