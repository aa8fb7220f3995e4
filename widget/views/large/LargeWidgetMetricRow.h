#pragma once
// One window of a connection as a compact row: the title and the percentage on one line, the meter
// under them, then the reset line. The Cursor large widget stacks one per window; the metric list
// and the multi-connection blocks use the same row in their own sizes.
#include <QWidget>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class LargeWidgetMetricRow : public QWidget {
public:
    struct Style {
        double titleSize = 12;
        QFont::Weight titleWeight = QFont::DemiBold;
        /// Titles of narrow columns shrink this far before they are cut.
        double titleMinimumScale = 1.0;
        double valueSize = 23;
        int barHeight = 10;
        int spacing = 7;
        bool showsReset = true;
        /// Shows the metric's note (Claude's Fable text, Qoder's credits) under everything.
        bool showsNote = false;
    };

    LargeWidgetMetricRow(const WidgetMetric& metric, const ProviderWidgetContent& data,
                         const WidgetRenderEnvironment& environment, const Style& style, QWidget* parent = nullptr);
    LargeWidgetMetricRow(const WidgetMetric& metric, const ProviderWidgetContent& data,
                         const WidgetRenderEnvironment& environment, QWidget* parent = nullptr)
        : LargeWidgetMetricRow(metric, data, environment, Style{}, parent) {}
};

}  // namespace tallimo
