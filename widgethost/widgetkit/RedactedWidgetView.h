#pragma once
// What the host shows for a widget while it knows no entry of its own, as the widget platform draws a
// placeholder: the shapes of the widget without a text, a figure or a meter. The extension's
// placeholder entry is sample data, which a user could take for their own; this view keeps only its
// background, a capsule where each line of text goes and a block where each picture goes, each in
// the colour it was drawn in, faint.
#include <QColor>
#include <QRectF>
#include <QWidget>

#include <vector>

#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class RedactedWidgetView : public QWidget {
public:
    /// Drawn from what `view` (laid out at its family's size) paints; `scheme` gives the background
    /// where the view paints none of one colour.
    RedactedWidgetView(QWidget& view, WidgetRenderColorScheme scheme);

    struct Shape {
        QRectF area;
        QColor color;
        double radius = 0;
    };
    const QColor& background() const { return background_; }
    const std::vector<Shape>& shapes() const { return shapes_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor background_;
    std::vector<Shape> shapes_;
};

}  // namespace tallimo
