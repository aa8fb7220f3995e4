#pragma once
// The reset line of a window: the clock symbol and when the window resets, counted from the
// entry's moment (the timeline draws future entries ahead of time).
#include <QWidget>

#include <optional>

#include "platform/Date.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class WidgetText;

class WidgetMetricReset : public QWidget {
public:
    WidgetMetricReset(const std::optional<Date>& date, double fontSize, QFont::Weight weight, QColor color,
                      const WidgetRenderEnvironment& environment, QWidget* parent = nullptr);

    WidgetText* label() const { return label_; }

private:
    WidgetText* label_;
};

}  // namespace tallimo
