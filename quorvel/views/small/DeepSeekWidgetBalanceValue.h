#pragma once
// DeepSeek's balance as text, for the views that show it beside other connections: "Total
// balance" over the total and, when asked, the granted and topped-up parts; "Set up" without a
// credential.
#include <QColor>
#include <QWidget>

#include <optional>

#include "corvaneMac/providers/deepseek/DeepSeekBalance.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class DeepSeekWidgetBalanceValue : public QWidget {
public:
    DeepSeekWidgetBalanceValue(const std::optional<DeepSeekBalance>& balance, bool hasToken, double fontSize,
                               QColor foreground, QColor secondaryColor, bool showsBreakdown,
                               const WidgetRenderEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace tallimo
