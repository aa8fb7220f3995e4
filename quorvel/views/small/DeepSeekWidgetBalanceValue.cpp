/*
 * Stacks DeepSeek's balance as lines of text, built once in the constructor and not updated
 * afterwards. It returns early at two points, without a credential and without a breakdown, so
 * later lines can rely on both having been asked for.
 */
#include "quorvel/views/small/DeepSeekWidgetBalanceValue.h"

#include <QVBoxLayout>

#include "quorvel/views/WidgetStyle.h"
#include "quorvel/views/WidgetText.h"
#include "quorvel/views/small/DeepSeekUsageWidgetView.h"

namespace tallimo {

DeepSeekWidgetBalanceValue::DeepSeekWidgetBalanceValue(const std::optional<DeepSeekBalance>& balance, bool hasToken,
                                                       double fontSize, QColor foreground, QColor secondaryColor,
                                                       bool showsBreakdown, const WidgetRenderEnvironment& environment,
                                                       QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    if (!hasToken) {
        stack->addWidget(new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(11), secondaryColor));
        return;
    }
    // Takes a plain function pointer, so the lambdas passed in must capture nothing. The optional
    // balance is handed on as it is, which leaves a missing balance to amountText, and the total
    // and its parts get the same formatting.
    const auto amount = [&](double (*pick)(const DeepSeekBalance&)) {
        return DeepSeekUsageWidgetView::amountText(balance, pick, environment.locale);
    };
    auto* caption = new WidgetText(WidgetStyle::title("Total balance"), WidgetStyle::font(9, QFont::Medium),
                                   secondaryColor);
    caption->setMinimumScaleFactor(0.7);
    stack->addWidget(caption);
    auto* total = new WidgetText(amount([](const DeepSeekBalance& b) { return b.total.toDouble(); }),
                                 WidgetStyle::monospacedDigits(WidgetStyle::font(fontSize, QFont::Bold)), foreground);
    // A long amount may shrink to half its size to fit; at a fontSize of 20 that is 10.
    total->setMinimumScaleFactor(0.5);
    stack->addWidget(total);
    if (!showsBreakdown) return;
    const QFont partFont = WidgetStyle::monospacedDigits(WidgetStyle::font(9, QFont::Medium));
    // Adds one label and amount on a shared baseline. The amount gets the stretch and may shrink,
    // while the label keeps its size.
    const auto part = [&](const char* label, QString value) {
        auto* row = new WidgetBaselineRow(4);
        row->addWidget(new WidgetText(WidgetStyle::title(label), partFont, secondaryColor));
        auto* text = new WidgetText(value, partFont, secondaryColor);
        text->setMinimumScaleFactor(0.7);
        row->addWidget(text, 1);
        stack->addLayout(row);
    };
    part("Granted", amount([](const DeepSeekBalance& b) { return b.granted.toDouble(); }));
    part("Topped", amount([](const DeepSeekBalance& b) { return b.toppedUp.toDouble(); }));
}

}  // namespace tallimo
