/*
 * Builds a right-aligned stack once, in the constructor, in one of two shapes: a lone setup text
 * without a token, or the total with two optional rows above it. It shares amountText with the
 * wallet, so a token without a balance gives dashes, not the setup text.
 */
#include "widget/views/small/DeepSeekWidgetBalanceValue.h"

#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"

namespace tallimo {

DeepSeekWidgetBalanceValue::DeepSeekWidgetBalanceValue(const std::optional<DeepSeekBalance>& balance, bool hasToken,
                                                       double fontSize, QColor foreground, QColor secondaryColor,
                                                       bool showsBreakdown, const WidgetRenderEnvironment& environment,
                                                       QWidget* parent)
    : QWidget(parent) {
    const std::string& locale = environment.locale;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    const auto trailing = [](WidgetText* text) {
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return text;
    };
    // Tested before the balance, which is ignored without a token. Returning here leaves total_
    // null, so callers of total() must check for it.
    if (!hasToken) {
        stack->addWidget(trailing(new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(11), secondaryColor)));
        return;
    }
    if (showsBreakdown) {
        struct Row {
            const char* label;
            double (*pick)(const DeepSeekBalance&);
        };
        // Each label also selects the locale for its amount, so that number and word read in the
        // same language.
        for (const Row& row : {Row{"Granted", [](const DeepSeekBalance& b) { return b.granted.toDouble(); }},
                               Row{"Topped", [](const DeepSeekBalance& b) { return b.toppedUp.toDouble(); }}}) {
            auto* line = new QHBoxLayout;
            line->setSpacing(5);
            // The leading stretch pushes label and amount to the right edge.
            line->addStretch(1);
            const QFont font = WidgetStyle::font(11);
            auto* label = new WidgetText(WidgetStyle::title(row.label), font, secondaryColor);
            label->setMinimumScaleFactor(0.6);
            auto* amount =
                new WidgetText(DeepSeekUsageWidgetView::amountText(balance, row.pick, textLocale(row.label, locale)),
                               WidgetStyle::monospacedDigits(font), secondaryColor);
            amount->setMinimumScaleFactor(0.6);
            line->addWidget(label);
            line->addWidget(amount);
            stack->addLayout(line);
        }
    }
    total_ = trailing(new WidgetText(
        DeepSeekUsageWidgetView::amountText(
            balance, [](const DeepSeekBalance& b) { return b.total.toDouble(); }, textLocale("Total balance", locale)),
        WidgetStyle::monospacedDigits(WidgetStyle::font(fontSize, QFont::DemiBold)), foreground));
    // The total is allowed to shrink further than the rows above, to 0.45 against their 0.6.
    total_->setMinimumScaleFactor(0.45);
    // No visible caption goes with this number, so the name tells assistive tools what it is.
    total_->setAccessibleName(WidgetStyle::title("Total balance"));
    stack->addWidget(total_);
}

}  // namespace tallimo
