#pragma once
// DeepSeek's widget in every family: a wallet on leather, two cards ("Granted", "Topped") standing
// out of a pocket that carries the total balance. Sizes are proportions of the widget.
#include <QWidget>

#include <optional>

#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

class DeepSeekUsageWidgetView : public QWidget {
public:
    DeepSeekUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment,
                            QWidget* parent = nullptr);

    /// An amount in the balance's currency with two fraction digits; "—" without a balance.
    static QString amountText(const std::optional<DeepSeekBalance>& balance, double (*pick)(const DeepSeekBalance&),
                              const std::string& locale);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<DeepSeekBalance> balance_;
    QString name_;
    WidgetRenderEnvironment environment_;
};

}  // namespace tallimo
