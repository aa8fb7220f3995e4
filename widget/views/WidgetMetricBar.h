#pragma once
// A capsule meter of one window: the palette's track, the share in the service's tint, and an
// included share (Claude's Fable part) in its own colour, never past the fill.
#include <QWidget>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class WidgetMetricBar : public QWidget {
public:
    struct Geometry {
        double fillWidth = 0;
        double includedWidth = 0;
    };

    WidgetMetricBar(const WidgetMetric& metric, const ProviderWidgetContent& data,
                    const WidgetRenderEnvironment& environment, int height, QWidget* parent = nullptr);

    /// Widths of the fill and the included overlay in a bar `width` wide.
    static Geometry geometry(double width, const WidgetMetric& metric, UsageDisplayPreference preference);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    WidgetMetric metric_;
    UsageDisplayPreference preference_;
    QColor track_;
    QColor tint_;
};

}  // namespace tallimo
