#pragma once
// The reset line of a window: the clock symbol and when the window resets, counted from the
// entry's moment (the timeline draws future entries ahead of time).
#include <QWidget>

#include <optional>

#include "core/platform/Date.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class WidgetText;

/// How a reset line sets its symbol beside its text: on the text's baseline 2 apart (every line
/// but the large bands'), or centred with a spacing of its own.
struct WidgetMetricResetLabelStyle {
    bool firstBaseline = true;
    int spacing = 2;
};

class WidgetMetricReset : public QWidget {
public:
    WidgetMetricReset(const std::optional<Date>& date, double fontSize, QFont::Weight weight, QColor color,
                      const WidgetRenderEnvironment& environment, WidgetMetricResetLabelStyle style = {},
                      QWidget* parent = nullptr);

    WidgetText* label() const { return label_; }

private:
    WidgetText* label_;
};

}  // namespace tallimo
