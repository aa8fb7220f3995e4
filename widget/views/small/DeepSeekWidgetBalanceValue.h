#pragma once
// A DeepSeek connection's balance in the rows of the multi-connection views: the total at the
// trailing edge, optionally under the granted and topped-up amounts, or "Set up" without a key.
// Amounts use the wallet's format.
#include <QColor>
#include <QWidget>

#include <optional>

#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class WidgetText;

class DeepSeekWidgetBalanceValue : public QWidget {
public:
    /// `foreground` colours the total, `secondaryColor` "Set up" and the breakdown rows.
    DeepSeekWidgetBalanceValue(const std::optional<DeepSeekBalance>& balance, bool hasToken, double fontSize,
                               QColor foreground, QColor secondaryColor, bool showsBreakdown,
                               const WidgetRenderEnvironment& environment, QWidget* parent = nullptr);

    /// The total's text, or null when the view shows "Set up".
    WidgetText* total() const { return total_; }

private:
    WidgetText* total_ = nullptr;
};

}  // namespace tallimo
