#pragma once
// Rings inside one square frame, drawn alike in every view: a track circle with a flat cap, then
// from the top clockwise the filled share with a round cap, and optionally an included share over
// it that never runs past the fill. Later rings sit further in; a widget can sit in the middle.
#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

namespace tallimo {

class WidgetConcentricRings : public QWidget {
public:
    struct Ring {
        /// Share of the circle filled; drawn clamped to 0…1, nothing above the track at 0.
        double fraction = 0;
        QColor tint;
        double lineWidth = 3;
        /// From the frame's edge to the middle of the stroke.
        double inset = 0;
        std::optional<double> includedFraction;
        QColor includedTint;
    };

    WidgetConcentricRings(std::vector<Ring> rings, QColor track, int side, QWidget* parent = nullptr);

    /// Centres `center` in the frame, `width` wide (the figure inside a ring).
    void setCenter(QWidget* center, int width);
    void setSide(int side);

    const std::vector<Ring>& rings() const { return rings_; }
    /// The circle a ring's stroke runs along inside a frame `side` wide.
    static QRectF circle(double side, const Ring& ring);
    /// Shares of the fill and of the included arc as drawn.
    static double drawnFraction(const Ring& ring);
    static double drawnIncludedFraction(const Ring& ring);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<Ring> rings_;
    QColor track_;
};

}  // namespace tallimo
